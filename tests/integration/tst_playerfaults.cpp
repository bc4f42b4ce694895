// Every kind of fault a station shows, for http and mms addresses, against the player exactly
// as Form1 builds it (the player object and its strip): the state and the text the listener
// gets, no sound and no dialog, and that the player recovers. The same fault must read the
// same whichever part of the player found it (the first request, the engine, the watchdog).
// Runs in a private DNS namespace: names starting with "nx" do not exist, every other name
// is never answered.

#include "support/dnsnamespace.h"
#include "support/httpserver.h"
#include "support/playerrig.h"
#include "support/streamservers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <chrono>
#include <memory>

using namespace tavirel;
using namespace std::chrono_literals;
using tavirel::player::State;
using tavirel::test::HttpAnswer;

namespace {

test::DnsNamespace g_ns;

RadioPlayerOptions options(test::PcmCapture& pcm)
{
    RadioPlayerOptions o;
    o.engine.pcm = pcm.tap();
    o.timings.connectTimeout = 3s;
    o.timings.bufferingTimeout = 6s;
    o.timings.reconnectFirstDelay = 500ms;
    o.timings.reconnectMaxDelay = 2s;
    o.limits.connectTimeout = 3s;
    o.limits.readTimeout = 3s;
    return o;
}

// The player as Form1 builds it, shown.
struct Rig : test::PlayerRig
{
    explicit Rig(test::PcmCapture& pcm) : PlayerRig(options(pcm)) { view.show(); }
    QString label() const { return view.findChild<QLabel*>(QStringLiteral("statusLabel"))->text(); }
    QAbstractButton* button(const char* name) const
    {
        return view.findChild<QAbstractButton*>(QLatin1String(name));
    }
};

bool anyDialogShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow() && w->windowType() == Qt::Dialog)
            return true;
    return QApplication::activePopupWidget() != nullptr;
}

QByteArray asxEntry(const QStringList& refs)
{
    QByteArray out = "<ASX version=\"3.0\"><Entry>";
    for (const QString& ref : refs)
        out += "<Ref href=\"" + ref.toUtf8() + "\"/>";
    return out + "</Entry></ASX>";
}

} // namespace

class TestPlayerFaults : public QObject
{
    Q_OBJECT

private:
    test::ScriptServer m_dns;
    test::ScriptServer m_tone;    // a live mp3 tone: the station the listener goes to next
    test::ScriptServer m_silent;  // accepts and says nothing
    test::ScriptServer m_garbage; // random bytes, no HTTP head
    test::ScriptServer m_mms404;  // a Windows Media server answering 404
    test::ScriptServer m_mms503;  // and one answering 503
    test::HttpServer m_lists;
    QString m_mp3;

    // "{refused}", "{silent}", "{garbage}", "{lists}", "{mms404}", "{mms503}" stand for those
    // servers' host:port.
    QString expand(QString address) const
    {
        const auto at = [](quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); };
        address.replace(QStringLiteral("{refused}"), at(test::refusedPort()));
        address.replace(QStringLiteral("{silent}"), at(m_silent.port()));
        address.replace(QStringLiteral("{garbage}"), at(m_garbage.port()));
        address.replace(QStringLiteral("{lists}"), at(m_lists.port()));
        address.replace(QStringLiteral("{mms404}"), at(m_mms404.port()));
        address.replace(QStringLiteral("{mms503}"), at(m_mms503.port()));
        return address;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_mp3 = test::toneFile(QStringLiteral("mp3"));
        QVERIFY(!m_mp3.isEmpty());
        QVERIFY(m_tone.start(QStringLiteral("stream"),
                             {QStringLiteral("--file"), m_mp3, QStringLiteral("--content-type"),
                              QStringLiteral("audio/mpeg")}));
        QVERIFY(m_silent.start(QStringLiteral("silent")));
        QVERIFY(m_garbage.start(QStringLiteral("garbage")));
        QVERIFY(m_mms404.start(QStringLiteral("mmsh"),
                               {QStringLiteral("--status"), QStringLiteral("404")}));
        QVERIFY(m_mms503.start(QStringLiteral("mmsh"),
                               {QStringLiteral("--status"), QStringLiteral("503")}));
        QVERIFY(m_lists.listen());
        const QString refused = QStringLiteral("127.0.0.1:%1").arg(test::refusedPort());
        m_lists.route("/dead.asx", HttpAnswer::fixed("video/x-ms-asf",
                                                     asxEntry({u"http://" + refused + u"/live.mp3",
                                                               u"mms://" + refused + u"/live"})));
        if (g_ns.inside)
            QVERIFY(m_dns.start(QStringLiteral("dns"), {}, g_ns.resolver, 53));
    }

    void faults_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("needsDns");

        const QString refused = QStringLiteral("无法播放：服务器拒绝连接");
        const QString noHost = QStringLiteral("无法播放：找不到服务器");
        const QString noAnswer = QStringLiteral("无法播放：连接超时，服务器没有响应");
        const QString noStream = QStringLiteral("无法播放：服务器答复无效");
        const auto row = [](const char* name, const char* address, const QString& text,
                            bool needsDns = false) {
            QTest::newRow(name) << QString::fromUtf8(address) << text << needsDns;
        };
        row("refused, http", "http://{refused}/live.mp3", refused);
        row("refused, mms", "mms://{refused}/live", refused);
        row("unknown host, http", "http://nxweb.tavirel.test/live.mp3", noHost, true);
        row("unknown host, mms", "mms://nxradio.tavirel.test/live", noHost, true);
        row("lookup never answers, http", "http://hang1.tavirel.test/live.mp3", noAnswer, true);
        row("lookup never answers, mms", "mms://hang2.tavirel.test/live", noAnswer, true);
        row("silent server, http", "http://{silent}/live.mp3", noAnswer);
        row("silent server, mms", "mms://{silent}/live", noAnswer);
        row("no stream, http", "http://{garbage}/live.mp3", noStream);
        row("no stream, mms", "mms://{garbage}/live", noStream);
        row("not found, http", "http://{lists}/nothing-here",
            QStringLiteral("无法播放：服务器答复错误 404"));
        row("silent server, mmsh", "mmsh://{silent}/live", noAnswer);
        row("no stream, mmsh", "mmsh://{garbage}/live", noStream);
        row("not found, mmsh", "mmsh://{mms404}/live",
            QStringLiteral("无法播放：服务器答复错误 404"));
        row("unavailable, mmsh", "mmsh://{mms503}/live",
            QStringLiteral("无法播放：服务器答复错误 503"));
        row("refused, mmsh", "mmsh://{refused}/live", refused);
        row("playlist of dead references", "http://{lists}/dead.asx", refused);
    }

    // The fault ends in Failed with its reason on the strip, the strip offers Play and no
    // Stop, nothing sounds, no dialog opens; the next station then plays.
    void faults()
    {
        QFETCH(QString, address);
        QFETCH(QString, text);
        QFETCH(bool, needsDns);
        if (needsDns && !g_ns.inside)
            QSKIP(qPrintable(g_ns.skipReason));

        test::PcmCapture pcm;
        Rig rig(pcm);
        QStringList shown;
        connect(&rig.player, &RadioPlayer::statusChanged, &rig.player,
                [&shown](State, const QString& t) { shown << t; });
        QElapsedTimer clock;
        clock.start();
        rig.player.setUrl(expand(address));
        QTRY_COMPARE_WITH_TIMEOUT(rig.player.state(), State::Failed, 20000);
        qInfo("%s: \"%s\" after %lld ms", qPrintable(expand(address)),
              qPrintable(rig.player.statusText()), clock.elapsed());
        QCOMPARE(rig.player.statusText(), text);
        QCOMPARE(rig.label(), text);
        // Only the final word is a failure: nothing before it said the station failed.
        QCOMPARE(shown.filter(QStringLiteral("无法播放")), QStringList{text});
        QVERIFY(rig.button("playPauseButton")->isEnabled());
        QVERIFY(!rig.button("stopButton")->isEnabled());
        QVERIFY(!anyDialogShown());
        // Failed is final: no further attempt follows by itself.
        const quint64 attempt = rig.player.controller().currentAttempt();
        QTest::qWait(1000);
        QCOMPARE(rig.player.controller().currentAttempt(), attempt);
        QCOMPARE(rig.player.state(), State::Failed);
        QCOMPARE(pcm.frames(), 0);

        // Play tries the same address again, and fails the same way.
        rig.button("playPauseButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(rig.player.state() != State::Failed, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.player.state(), State::Failed, 20000);
        QCOMPARE(rig.player.statusText(), text);

        // The next station plays.
        rig.player.setUrl(m_tone.url(QStringLiteral("http"), QStringLiteral("/next.mp3")));
        QVERIFY(pcm.waitForTone(440, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(rig.player.state(), State::Playing, 5000);
        QVERIFY(rig.button("stopButton")->isEnabled());
    }

    void droppedAndBack_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http") << QStringLiteral("http");
        QTest::newRow("mms") << QStringLiteral("mms");
    }

    // A station whose server drops every listener and comes back: the strip says the
    // player reconnects (no failure), and the tone comes back by itself, each time.
    void droppedAndBack()
    {
        QFETCH(QString, scheme);
        test::ScriptServer server;
        std::unique_ptr<test::MmshServer> mmsh;
        const QStringList cutting{QStringLiteral("--cut-every"), QStringLiteral("4"),
                                  QStringLiteral("--refuse-for"), QStringLiteral("1")};
        QString address;
        if (scheme == u"http") {
            QVERIFY(
                server.start(QStringLiteral("stream"), QStringList{QStringLiteral("--file"), m_mp3,
                                                                   QStringLiteral("--content-type"),
                                                                   QStringLiteral("audio/mpeg")} +
                                                           cutting));
            address = server.url(QStringLiteral("http"), QStringLiteral("/live.mp3"));
        } else {
            const QString wma = test::toneFile(QStringLiteral("wma"));
            QVERIFY(!wma.isEmpty());
            mmsh = std::make_unique<test::MmshServer>();
            QVERIFY2(mmsh->start(wma), qPrintable(mmsh->error()));
            QVERIFY(server.start(QStringLiteral("proxy"),
                                 QStringList{QStringLiteral("--upstream-port"),
                                             QString::number(mmsh->port()),
                                             QStringLiteral("--upstream-path"), mmsh->path()} +
                                     cutting));
            address = server.url(QStringLiteral("mms"), QStringLiteral("/live"));
        }

        test::PcmCapture pcm;
        Rig rig(pcm);
        QStringList shown;
        connect(&rig.player, &RadioPlayer::statusChanged, &rig.player,
                [&shown](State, const QString& t) { shown << t; });
        rig.player.setUrl(address);
        QVERIFY(pcm.waitForTone(440, 30000));
        for (int cut = 1; cut <= 2; ++cut) {
            QTRY_VERIFY_WITH_TIMEOUT(server.cuts().size() >= cut, 15000);
            QTRY_VERIFY_WITH_TIMEOUT(rig.player.state() != State::Playing, 10000);
            QVERIFY2(rig.player.isActive(), qPrintable(rig.player.statusText()));
            pcm.reset();
            QVERIFY2(pcm.waitForTone(440, 20000), qPrintable(shown.join(u" / ")));
            QTRY_COMPARE_WITH_TIMEOUT(rig.player.state(), State::Playing, 5000);
        }
        QVERIFY2(shown.contains(QStringLiteral("正在重新连接…")), qPrintable(shown.join(u" / ")));
        QVERIFY2(shown.filter(QStringLiteral("无法播放")).isEmpty(),
                 qPrintable(shown.join(u" / ")));
        QVERIFY(!anyDialogShown());
    }
};

TAVIREL_DNS_NAMESPACE_TEST_MAIN(TestPlayerFaults, g_ns)

#include "tst_playerfaults.moc"
