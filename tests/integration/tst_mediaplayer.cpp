// The embedded player as Form1 builds it (a RadioPlayer and the control strip on it) against
// real loopback servers: every address form reaches libVLC and plays (PCM captured through
// libVLC's amem), status texts, controls, failures, reconnects, and that the UI thread never
// waits.

#include "app/radioapp.h"
#include "player/radioplayer.h"
#include "support/playerrig.h"
#include "support/streamservers.h"
#include "support/switchstorm.h"
#include "support/uigap.h"
#include "widgets/mediaplayer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <memory>

using namespace tavirel;
using namespace std::chrono_literals;
using tavirel::player::State;

namespace {

bool anyDialogShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (qobject_cast<QDialog*>(w) || qobject_cast<QMenu*>(w)))
            return true;
    return QApplication::activePopupWidget() != nullptr;
}

// The volume the output was last set to is `v`. libVLC hands amem a float computed from the
// percentage, which need not be the float literal: compared exactly, a check of 0.8 retried
// until its timeout ran out (15 s a time) and passed only on QCOMPARE's fuzzy comparison.
bool outputVolumeIs(const test::PcmCapture& pcm, float v)
{
    return std::abs(pcm.lastVolume() - v) < 0.001f;
}

// The player the way Form1 builds it: a RadioPlayer with the program's options (the sound
// device replaced by the PCM capture) and the control strip as its view, 302 x 335 with its
// right column and bottom two rows beyond the window's client area.
struct Rig : test::PlayerRig
{
    explicit Rig(const test::PcmCapture& pcm, PlaybackTimings timings = {})
        : PlayerRig(options(pcm, timings))
    {
    }

    static RadioPlayerOptions options(const test::PcmCapture& pcm, PlaybackTimings timings)
    {
        RadioPlayerOptions o;
        o.engine.pcm = pcm.tap();
        o.timings = timings;
        return o;
    }

    template <typename T> T* control(const char* name) const
    {
        return view.findChild<T*>(QLatin1String(name));
    }
};

// Records every status text the player shows.
struct StatusLog
{
    explicit StatusLog(RadioPlayer& p)
    {
        QObject::connect(&p, &RadioPlayer::statusChanged, &context,
                         [this](State, const QString& t) { texts << t; });
    }
    QObject context;
    QStringList texts;
};

// Every attempt the player opens: the address it gave the attempt and the address libVLC
// holds for it (empty until the engine is up).
struct AttemptLog
{
    explicit AttemptLog(RadioPlayer& p)
    {
        QObject::connect(
            &p, &RadioPlayer::attemptStarted, &context, [this](player::PlayerSession* s) {
                const qsizetype i = addresses.size();
                addresses << s->address();
                engine << QString();
                auto note = [this, s, i] {
                    if (!s->engineAddress().isEmpty())
                        engine[i] = s->engineAddress();
                };
                QObject::connect(s, &player::PlayerSession::stateChanged, &context, note);
                QObject::connect(s, &player::PlayerSession::failed, &context, note);
            });
    }
    QObject context;
    QStringList addresses;
    QStringList engine;
};

// An mms:// address as the player opens it first: over HTTP (mmsh://, read by the player
// itself), the rest exactly as put.
QString overHttp(const QString& mmsUrl)
{
    return QStringLiteral("mmsh") + mmsUrl.mid(3);
}

// And second, when that failed: over TCP (mmst://, libVLC's).
QString overTcp(const QString& mmsUrl)
{
    return QStringLiteral("mmst") + mmsUrl.mid(3);
}

} // namespace

namespace tavirel {
// How QCOMPARE shows a fault that differs.
static char* toString(const Fault& fault)
{
    return QTest::toString(QByteArray(failureName(fault.kind)) + ' ' +
                           QByteArray::number(fault.detail));
}
} // namespace tavirel

class TestMediaPlayer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::MmshServer> m_mmsh;
    std::unique_ptr<test::ScriptServer> m_mmshFront; // logs paths, forwards to m_mmsh
    std::unique_ptr<test::ScriptServer> m_mp3;
    std::unique_ptr<test::ScriptServer> m_mp3b; // 880 Hz
    std::unique_ptr<test::ScriptServer> m_ogg;
    QTemporaryDir m_tmp;

private Q_SLOTS:
    void initTestCase()
    {
        const QString mp3 = test::toneFile(QStringLiteral("mp3"));
        const QString mp3b = test::toneFile(QStringLiteral("mp3"), 880);
        const QString ogg = test::toneFile(QStringLiteral("ogg"));
        const QString wma = test::toneFile(QStringLiteral("wma"));
        QVERIFY(!mp3.isEmpty() && !mp3b.isEmpty() && !ogg.isEmpty() && !wma.isEmpty());

        m_mmsh = std::make_unique<test::MmshServer>();
        QVERIFY2(m_mmsh->start(wma), qPrintable(m_mmsh->error()));
        m_mmshFront = std::make_unique<test::ScriptServer>();
        QVERIFY(
            m_mmshFront->start(QStringLiteral("proxy"),
                               {QStringLiteral("--upstream-port"), QString::number(m_mmsh->port()),
                                QStringLiteral("--upstream-path"), m_mmsh->path()}));

        m_mp3 = std::make_unique<test::ScriptServer>();
        QVERIFY(m_mp3->start(QStringLiteral("stream"),
                             {QStringLiteral("--file"), mp3, QStringLiteral("--content-type"),
                              QStringLiteral("audio/mpeg"), QStringLiteral("--icy-title"),
                              QStringLiteral("测试节目 Song")}));
        m_mp3b = std::make_unique<test::ScriptServer>();
        QVERIFY(m_mp3b->start(QStringLiteral("stream"),
                              {QStringLiteral("--file"), mp3b, QStringLiteral("--content-type"),
                               QStringLiteral("audio/mpeg")}));
        m_ogg = std::make_unique<test::ScriptServer>();
        QVERIFY(m_ogg->start(QStringLiteral("stream"),
                             {QStringLiteral("--file"), ogg, QStringLiteral("--content-type"),
                              QStringLiteral("application/ogg")}));
    }

    void cleanupTestCase()
    {
        m_mmshFront.reset();
        m_mmsh.reset();
        m_mp3.reset();
        m_mp3b.reset();
        m_ogg.reset();
    }

    // At start: no address, nothing plays, volume 50, not muted, no menu on a right-click.
    void startState()
    {
        test::PcmCapture pcm;
        Rig r(pcm);
        r.view.show();
        QCOMPARE(r.player.url(), QString());
        QCOMPARE(r.player.state(), State::Idle);
        QVERIFY(r.player.session() == nullptr);
        QCOMPARE(r.player.volume(), 50);
        QVERIFY(!r.player.isMuted());
        auto* vol = r.control<QSlider>("volumeSlider");
        QVERIFY(vol);
        QCOMPARE(vol->value(), 50);
        auto* status = r.control<QLabel>("statusLabel");
        QVERIFY(status);
        QCOMPARE(status->text(), QString());
        QTest::qWait(500);
        QCOMPARE(pcm.frames(), 0);

        // The strip sits in the bottom rows of what Form1's client area shows, 62 px tall.
        QCOMPARE(r.view.controlStrip()->geometry(), QRect(0, 271, 301, 62));

        // Every control has a name for assistive tools and takes keyboard focus.
        for (QWidget* w : r.view.controlStrip()->findChildren<QWidget*>()) {
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QSlider*>(w))
                QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(w->objectName()));
        }

        // A right-click opens no menu.
        for (QWidget* w :
             {static_cast<QWidget*>(&r.view), r.view.controlStrip(), static_cast<QWidget*>(vol)}) {
            QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5),
                                 w->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(w, &ev);
            QTest::qWait(50);
            QVERIFY(!anyDialogShown());
        }
    }

    // Every address form reaches libVLC intact, the request arrives as sent, the tone plays.
    void playsTone_data()
    {
        QTest::addColumn<QString>("server"); // which server: mmsh, mp3, ogg
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<QString>("expectedTarget"); // as the server saw it

        const QString cn = QStringLiteral("/%E4%BA%A4%E9%80%9A");
        QTest::newRow("mms path") << "mmsh"
                                  << "mms"
                                  << "/fm1006"
                                  << "/fm1006";
        QTest::newRow("mms no path") << "mmsh"
                                     << "mms"
                                     << ""
                                     << "/";
        QTest::newRow("mms bare slash") << "mmsh"
                                        << "mms"
                                        << "/"
                                        << "/";
        QTest::newRow("mms query bitrate") << "mmsh"
                                           << "mms"
                                           << "/News?WMContentBitrate=28800"
                                           << "/News?WMContentBitrate=28800";
        QTest::newRow("mms bare query") << "mmsh"
                                        << "mms"
                                        << "/live?free_rki"
                                        << "/live?free_rki";
        QTest::newRow("mms base64 query") << "mmsh"
                                          << "mms"
                                          << "/s?aWQ9MTIzJmtleT1hYmM="
                                          << "/s?aWQ9MTIzJmtleT1hYmM=";
        QTest::newRow("mms chinese path") << "mmsh"
                                          << "mms"
                                          << "/交通" << cn;
        QTest::newRow("mms ampersand path") << "mmsh"
                                            << "mms"
                                            << "/traf/&h=65&w=336"
                                            << "/traf/&h=65&w=336";
        QTest::newRow("MMS capitals") << "mmsh"
                                      << "MMS"
                                      << "/AM954"
                                      << "/AM954";
        QTest::newRow("mmsh") << "mmsh"
                              << "mmsh"
                              << "/FMLive"
                              << "/FMLive";
        QTest::newRow("http mp3") << "mp3"
                                  << "http"
                                  << "/live.mp3"
                                  << "/live.mp3";
        QTest::newRow("http ogg") << "ogg"
                                  << "http"
                                  << "/live.ogg?x=1"
                                  << "/live.ogg?x=1";
    }

    void playsTone()
    {
        QFETCH(QString, server);
        QFETCH(QString, scheme);
        QFETCH(QString, pathAndQuery);
        QFETCH(QString, expectedTarget);
        test::ScriptServer* srv = server == QLatin1String("mmsh")  ? m_mmshFront.get()
                                  : server == QLatin1String("mp3") ? m_mp3.get()
                                                                   : m_ogg.get();
        const int before = srv->requests().size();

        test::PcmCapture pcm;
        Rig r(pcm);
        StatusLog log(r.player);
        AttemptLog attempts(r.player);
        const QString url = srv->url(scheme, pathAndQuery);
        QElapsedTimer t;
        t.start();
        r.player.setUrl(url);
        QVERIFY2(t.elapsed() < 100, "setUrl must return at once");
        QCOMPARE(r.player.url(), url);
        QCOMPARE(r.player.statusText(), QStringLiteral("正在连接…"));
        QVERIFY(pcm.waitForTone(440, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Playing, 10000);
        static const QRegularExpression buffering(QStringLiteral("^正在缓冲 \\d{1,3}%$"));
        QVERIFY2(!log.texts.filter(buffering).isEmpty(), qPrintable(log.texts.join(u'|')));
        // libVLC holds the address exactly as it was put. The player asks for an mms://
        // address over HTTP first (mmsh://): libVLC given mms:// tries MMS over TCP first,
        // which a server that says nothing makes last many seconds; only the scheme differs.
        const bool mms = scheme.compare(QLatin1String("mms"), Qt::CaseInsensitive) == 0;
        const QString engineAddress = mms ? overHttp(url) : url;
        QVERIFY(r.player.session());
        QCOMPARE(r.player.session()->engineAddress(), engineAddress);
        QCOMPARE(attempts.addresses, QStringList{engineAddress});
        QVERIFY(r.player.statusText().startsWith(QStringLiteral("正在播放")));
        QCOMPARE(r.control<QLabel>("statusLabel")->text(), r.player.statusText());

        const QStringList reqs = srv->requests().mid(before);
        QVERIFY2(reqs.contains(expectedTarget), qPrintable(reqs.join(QLatin1Char(' '))));
        // Volume 50, not muted, rate 1, as the output sees it. A fresh output starts at full
        // volume and is set to the listener's from the engine thread: that may come after the
        // first sound on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(outputVolumeIs(pcm, 0.5f), 5000);
        QVERIFY(!pcm.lastMute());
        QCOMPARE(r.player.session()->engineRate(), 1.0);
        // A live stream has no position to seek to.
        QVERIFY(!r.control<QSlider>("positionSlider")->isEnabled());
    }

    // Forms that the loopback servers cannot play still reach the attempts unchanged: every
    // address tried for them, in order, until nothing is left to try.
    void addressReachesEngineIntact_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("engineAddresses");
        QTest::addColumn<State>("outcome");
        const quint16 port = test::refusedPort();
        const QString base = QStringLiteral("127.0.0.1:%1").arg(port);
        auto row = [](const char* name, const QString& url, const QStringList& engine,
                      State outcome = State::Failed) {
            QTest::newRow(name) << url << engine << outcome;
        };
        row("mmst", QStringLiteral("mmst://%1/fm1006").arg(base),
            {QStringLiteral("mmst://%1/fm1006").arg(base)});
        row("mmsh capitals", QStringLiteral("MMSH://%1/FMLive").arg(base),
            {QStringLiteral("MMSH://%1/FMLive").arg(base)});
        // An mms:// address is tried over HTTP first, then over TCP.
        const QString spaces = QStringLiteral("mms://%1/a b").arg(base);
        row("spaces kept", spaces, {overHttp(spaces), overTcp(spaces)});
        const QString percent = QStringLiteral("mms://%1/%E4%BA%A4?x=%20").arg(base);
        row("percent kept", percent, {overHttp(percent), overTcp(percent)});
        // The player asks an http:// address itself first (is it a playlist?): at a port
        // that refuses, that request fails and libVLC never gets it. A stream server makes
        // it reach libVLC, fragment and all.
        const QString fragment =
            m_mp3->url(QStringLiteral("http"), QStringLiteral("/index.html#1"));
        row("fragment", fragment, {fragment}, State::Playing);
    }

    void addressReachesEngineIntact()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, engineAddresses);
        QFETCH(State, outcome);
        test::PcmCapture pcm;
        Rig r(pcm);
        AttemptLog attempts(r.player);
        r.player.setUrl(url);
        QCOMPARE(r.player.url(), url);
        // No attempt before the event loop runs: the address is looked at first.
        QVERIFY(r.player.session() == nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), outcome, 15000);
        QCOMPARE(attempts.addresses, engineAddresses);
        // MMS over HTTP is read by the player itself, which may fail before libVLC is even
        // up; every other address is libVLC's, exactly as put.
        QCOMPARE(attempts.engine.size(), engineAddresses.size());
        for (qsizetype i = 0; i < engineAddresses.size(); ++i)
            if (!engineAddresses[i].startsWith(QLatin1String("mmsh:"), Qt::CaseInsensitive))
                QCOMPARE(attempts.engine[i], engineAddresses[i]);
    }

    // The ICY now-playing title shows in the status line.
    void showsStreamTitle()
    {
        test::PcmCapture pcm;
        Rig r(pcm);
        QSignalSpy titles(&r.player, &RadioPlayer::titleChanged);
        r.player.setUrl(m_mp3->url(QStringLiteral("http"), QStringLiteral("/title.mp3")));
        QVERIFY(pcm.waitForTone(440, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.statusText(), QStringLiteral("正在播放：测试节目 Song"),
                                  10000);
        QCOMPARE(r.player.title(), QStringLiteral("测试节目 Song"));
        QVERIFY(!titles.isEmpty());
        QCOMPARE(titles.last().at(0).toString(), QStringLiteral("测试节目 Song"));
        QCOMPARE(r.control<QLabel>("statusLabel")->text(), r.player.statusText());
    }

    // Two quick puts leave the second playing. The player looks at an address before it
    // opens an attempt, so the first one, replaced before the event loop ran, is never
    // opened at all: no request reaches its server, no attempt is made for it.
    void secondOfTwoQuickPutsPlays()
    {
        test::PcmCapture pcm;
        Rig r(pcm);
        AttemptLog attempts(r.player);
        const QString a = m_mp3->url(QStringLiteral("http"), QStringLiteral("/a.mp3"));
        const QString b = m_mp3b->url(QStringLiteral("http"), QStringLiteral("/b.mp3"));
        const int requestsForA = m_mp3->requests().count(QStringLiteral("/a.mp3"));
        r.player.setUrl(a);
        r.player.setUrl(b);
        QCOMPARE(r.player.url(), b);
        QVERIFY(pcm.waitForTone(880, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Playing, 10000);
        // Another second of sound, then it is still the second station's alone.
        const qint64 frames = pcm.frames();
        QTRY_VERIFY_WITH_TIMEOUT(pcm.frames() > frames + 44100, 10000);
        QVERIFY(pcm.toneShare(880) > 0.5);
        QVERIFY(pcm.toneShare(440) < 0.05);
        QCOMPARE(r.player.state(), State::Playing);
        QCOMPARE(r.player.session()->address(), b);
        QCOMPARE(attempts.addresses, QStringList{b});
        QCOMPARE(m_mp3->requests().count(QStringLiteral("/a.mp3")), requestsForA);
    }

    // The same address again starts it again: the playing attempt stops at once and a new
    // one fetches the stream anew.
    void sameAddressTwiceRestarts()
    {
        test::PcmCapture pcm;
        Rig r(pcm);
        QSignalSpy attempts(&r.player, &RadioPlayer::attemptStarted);
        const QString url = m_mp3b->url(QStringLiteral("http"), QStringLiteral("/again.mp3"));
        r.player.setUrl(url);
        QVERIFY(pcm.waitForTone(880, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Playing, 10000);
        QCOMPARE(attempts.size(), 1);
        const quint64 attempt = r.player.controller().currentAttempt();
        const int before = m_mp3b->requests().count(QStringLiteral("/again.mp3"));
        const qint64 frames = pcm.frames();
        r.player.setUrl(url);
        QVERIFY(r.player.session() == nullptr);
        QCOMPARE(r.player.state(), State::Connecting);
        QCOMPARE(r.player.statusText(), QStringLiteral("正在连接…"));
        QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 2, 10000);
        QVERIFY(r.player.controller().currentAttempt() > attempt);
        // Asked again: one request, the look at the address that goes on to carry the stream.
        QTRY_COMPARE_WITH_TIMEOUT(m_mp3b->requests().count(QStringLiteral("/again.mp3")),
                                  before + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Playing, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(pcm.frames() > frames + 44100, 15000);
        QCOMPARE(m_mp3b->requests().count(QStringLiteral("/again.mp3")), before + 1);
        QVERIFY(pcm.waitForTone(880, 5000));
    }

    // A stream that played and whose server goes away is not given up: the player says it
    // reconnects, its sound stops, it keeps trying at growing intervals, and plays again
    // once the server is back. (A stop by the listener is what reads "已停止": see controls.)
    void serverGoingAwayIsReconnected()
    {
        const QString tone = test::toneFile(QStringLiteral("mp3"));
        const QStringList args{QStringLiteral("--file"), tone, QStringLiteral("--content-type"),
                               QStringLiteral("audio/mpeg")};
        test::ScriptServer srv;
        QVERIFY(srv.start(QStringLiteral("stream"), args));
        const quint16 port = srv.port();
        test::PcmCapture pcm;
        Rig r(pcm);
        StatusLog log(r.player);
        AttemptLog attempts(r.player);
        QSignalSpy lost(&r.player.controller(), &PlaybackController::stopEngine);
        const QString url = srv.url(QStringLiteral("http"), QStringLiteral("/going.mp3"));
        r.player.setUrl(url);
        QVERIFY(pcm.waitForTone(440, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Playing, 10000);
        lost.clear();

        srv.stop();
        // The stream's end reaches the policy as a lost stream (not as a failed attempt),
        // and the player waits to try again.
        QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), 20000);
        QCOMPARE(lost.first().at(0).value<Fault>(), Fault{Failure::StreamLost});
        static const QRegularExpression countdown(QStringLiteral("^正在重新连接（\\d+ 秒后）…$"));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Reconnecting, 10000);
        QVERIFY2(countdown.match(r.player.statusText()).hasMatch(),
                 qPrintable(r.player.statusText()));
        QCOMPARE(r.player.status().fault, Fault{Failure::StreamLost});
        QCOMPARE(r.control<QLabel>("statusLabel")->text(), r.player.statusText());
        QVERIFY(!log.texts.contains(QStringLiteral("已停止")));
        QVERIFY(!anyDialogShown());
        // The sound stops (whatever the output had queued drains within a moment).
        QTest::qWait(500);
        const qint64 frames = pcm.frames();
        QTest::qWait(1000);
        QCOMPARE(pcm.frames(), frames);
        // The stop button still ends it, the play/pause button shows it is at work.
        QVERIFY(r.control<QAbstractButton>("stopButton")->isEnabled());
        QCOMPARE(r.control<QAbstractButton>("playPauseButton")->accessibleName(),
                 QStringLiteral("暂停"));

        // It tries again by itself ("正在重新连接…"), and waits again when that fails.
        log.texts.clear();
        QTRY_VERIFY_WITH_TIMEOUT(log.texts.contains(QStringLiteral("正在重新连接…")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Reconnecting, 10000);

        // The server is back on its port: the next try plays the same address again.
        test::ScriptServer back;
        QVERIFY(back.start(QStringLiteral("stream"), args, QStringLiteral("127.0.0.1"), port));
        QVERIFY(pcm.waitForTone(440, 40000));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Playing, 10000);
        QCOMPARE(r.player.session()->address(), url);
        QVERIFY(attempts.addresses.size() >= 2);
        QCOMPARE(r.player.url(), url);
    }

    // Strip: mute, volume, stop and play again, pause of a live stream.
    void controls()
    {
        test::PcmCapture pcm;
        Rig r(pcm);
        r.view.show();
        r.player.setUrl(m_mp3->url(QStringLiteral("http"), QStringLiteral("/controls.mp3")));
        QVERIFY(pcm.waitForTone(440, 20000));

        auto* mute = r.control<QAbstractButton>("muteButton");
        auto* vol = r.control<QSlider>("volumeSlider");
        auto* stop = r.control<QAbstractButton>("stopButton");
        auto* play = r.control<QAbstractButton>("playPauseButton");
        QVERIFY(mute && vol && stop && play);

        mute->click();
        QVERIFY(r.player.isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(pcm.lastMute(), 5000);
        QCOMPARE(mute->accessibleName(), QStringLiteral("取消静音"));
        mute->click();
        QVERIFY(!r.player.isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(!pcm.lastMute(), 5000);

        // Keyboard: the volume slider takes arrow keys.
        vol->setFocus();
        QTest::keyClick(vol, Qt::Key_Left);
        QCOMPARE(r.player.volume(), 45);
        QTRY_VERIFY2_WITH_TIMEOUT(outputVolumeIs(pcm, 0.45f),
                                  qPrintable(QString::number(pcm.lastVolume())), 5000);
        vol->setValue(80);
        QCOMPARE(r.player.volume(), 80);
        QTRY_VERIFY2_WITH_TIMEOUT(outputVolumeIs(pcm, 0.8f),
                                  qPrintable(QString::number(pcm.lastVolume())), 5000);

        stop->click();
        QCOMPARE(r.player.state(), State::Stopped);
        QCOMPARE(r.player.statusText(), QStringLiteral("已停止"));
        QVERIFY(r.player.session() == nullptr);
        QVERIFY(!stop->isEnabled());
        QTest::qWait(700);
        const qint64 stopped = pcm.frames();
        QTest::qWait(1000);
        QCOMPARE(pcm.frames(), stopped);
        // A stop is final: no reconnect follows.
        QCOMPARE(r.player.state(), State::Stopped);

        // Play after stop plays the same address again, at the volume set before.
        QCOMPARE(play->accessibleName(), QStringLiteral("播放"));
        play->setFocus();
        QTest::keyClick(play, Qt::Key_Space);
        QVERIFY(pcm.waitForTone(440, 20000));
        QTRY_VERIFY2_WITH_TIMEOUT(outputVolumeIs(pcm, 0.8f),
                                  qPrintable(QString::number(pcm.lastVolume())), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(play->accessibleName(), QStringLiteral("暂停"), 5000);

        // A live stream cannot pause: pausing stops it.
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            r.player.state() == State::Stopped || r.player.state() == State::Paused, 5000);
        QTest::qWait(700);
        const qint64 paused = pcm.frames();
        QTest::qWait(1000);
        QCOMPARE(pcm.frames(), paused);
    }

    // The position reaches the UI thread only for a stream that can seek, and only when it
    // moves: a file of known length moves the slider a few times a second; a live stream,
    // whose position libVLC reports as the same value over and over (HTTP) or as a figure
    // that creeps on from bytes received (MMS), does not wake the UI thread for it at all.
    void positionOnlyWhenItMoves_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("live HTTP") << "http";
        QTest::newRow("live MMSH") << "mmsh";
        QTest::newRow("file of known length") << "file";
    }

    void positionOnlyWhenItMoves()
    {
        QFETCH(QString, kind);
        test::ScriptServer file;
        QString url;
        if (kind == QLatin1String("http")) {
            url = m_mp3->url(QStringLiteral("http"), QStringLiteral("/position.mp3"));
        } else if (kind == QLatin1String("mmsh")) {
            url = m_mmshFront->url(QStringLiteral("mmsh"), QStringLiteral("/position"));
        } else {
            QVERIFY(file.start(QStringLiteral("file"),
                               {QStringLiteral("--file"), test::toneFile(QStringLiteral("mp3")),
                                QStringLiteral("--content-type"), QStringLiteral("audio/mpeg")}));
            url = file.url(QStringLiteral("http"), QStringLiteral("/tone.mp3"));
        }
        test::PcmCapture pcm;
        Rig r(pcm);
        auto* slider = r.control<QSlider>("positionSlider");
        QVERIFY(slider);
        r.player.setUrl(url);
        QVERIFY(pcm.waitForTone(440, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Playing, 10000);
        QSignalSpy moves(r.player.session(), &player::PlayerSession::positionChanged);
        QTest::qWait(3000);
        if (kind != QLatin1String("file")) {
            QCOMPARE(moves.count(), 0);
            QVERIFY(!slider->isEnabled());
            QCOMPARE(slider->value(), 0);
        } else {
            // 3 s of a 60 s file: about 0.05 further, in posts at most 4 a second.
            QVERIFY2(moves.count() >= 3 && moves.count() <= 13,
                     qPrintable(QString::number(moves.count())));
            const double last = moves.last().at(0).toDouble();
            QVERIFY2(last > 0.02 && last < 0.5, qPrintable(QString::number(last)));
            QVERIFY(r.player.seekable());
            QVERIFY(slider->isEnabled());
            QVERIFY2(slider->value() > 20, qPrintable(QString::number(slider->value())));
        }
    }

    // Failures give a clear status once nothing more is left to try, open no dialog, and
    // leave the strip usable. The reason reads the same whichever part found it.
    void failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<QStringList>("accepted"); // status texts that describe the failure

        // A refused connection reads the same for http:// (found by the player's own first
        // request) and mms:// (found by libVLC, over HTTP and then as put).
        QTest::newRow("refused port")
            << ""
            << "/fm" << QStringList{QStringLiteral("无法播放：服务器拒绝连接")};
        QTest::newRow("refused port mms")
            << "mms-refused"
            << "/fm" << QStringList{QStringLiteral("无法播放：服务器拒绝连接")};
        QTest::newRow("garbage bytes") << "garbage"
                                       << "/x"
                                       << QStringList{QStringLiteral("无法播放：服务器答复无效"),
                                                      QStringLiteral("无法播放：不是音频流")};
        // The player reads the page itself before libVLC would open it, and says what it is.
        QTest::newRow("web page with fragment")
            << "page"
            << "/index.html#1"
            << QStringList{QStringLiteral("无法播放：地址打开的是网页，不是音频流")};
        QTest::newRow("flash movie")
            << "swf"
            << "/radio/player.swf" << QStringList{QStringLiteral("无法播放：不是音频流")};
    }

    void failures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, pathAndQuery);
        QFETCH(QStringList, accepted);

        test::ScriptServer srv;
        QString url;
        if (mode.isEmpty() || mode == QLatin1String("mms-refused")) {
            url = QStringLiteral("%1://127.0.0.1:%2%3")
                      .arg(mode.isEmpty() ? QStringLiteral("http") : QStringLiteral("mms"))
                      .arg(test::refusedPort())
                      .arg(pathAndQuery);
        } else if (mode == QLatin1String("swf")) {
            QVERIFY(m_tmp.isValid());
            QFile swf(m_tmp.filePath(QStringLiteral("player.swf")));
            QVERIFY(swf.open(QIODevice::WriteOnly));
            QByteArray movie("FWS\x0a");
            for (int i = 0; i < 20000; ++i)
                movie.append(char((i * 7919) & 0xff));
            swf.write(movie);
            swf.close();
            QVERIFY(srv.start(QStringLiteral("file"),
                              {QStringLiteral("--file"), swf.fileName(),
                               QStringLiteral("--content-type"),
                               QStringLiteral("application/x-shockwave-flash")}));
            url = srv.url(QStringLiteral("http"), pathAndQuery);
        } else {
            QVERIFY(srv.start(mode));
            url = srv.url(QStringLiteral("http"), pathAndQuery);
        }

        test::PcmCapture pcm;
        Rig r(pcm);
        r.view.show();
        StatusLog log(r.player);
        QElapsedTimer t;
        t.start();
        r.player.setUrl(url);
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Failed, 2000);
        qInfo("%s: \"%s\" after %lld ms", qPrintable(url), qPrintable(r.player.statusText()),
              t.elapsed());
        QVERIFY2(accepted.contains(r.player.statusText()), qPrintable(r.player.statusText()));
        QCOMPARE(r.control<QLabel>("statusLabel")->text(), r.player.statusText());
        // Failed is where it ends: it was not shown before, and nothing more is pending.
        QCOMPARE(log.texts.filter(QStringLiteral("无法播放")).size(), 1);
        QVERIFY(!r.player.isActive());
        QVERIFY(!anyDialogShown());
        QCOMPARE(pcm.frames(), 0);

        // The strip stays usable: volume, mute and play still respond.
        const QString failedText = r.player.statusText();
        auto* vol = r.control<QSlider>("volumeSlider");
        vol->setValue(20);
        QCOMPARE(r.player.volume(), 20);
        auto* mute = r.control<QAbstractButton>("muteButton");
        mute->click();
        QVERIFY(r.player.isMuted());
        auto* play = r.control<QAbstractButton>("playPauseButton");
        QVERIFY(play->isEnabled());
        play->click(); // tries the same address again
        QCOMPARE(r.player.state(), State::Connecting);
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Failed, 2000);
        QCOMPARE(r.player.statusText(), failedText);
    }

    // A server that accepts and never answers is given up by the player's watchdog, with
    // the watchdog's reason in the strip. Short timings make it quick; the default (10 s a
    // try) would fail the wait below.
    void silentServerIsGivenUp()
    {
        test::ScriptServer silent;
        QVERIFY(silent.start(QStringLiteral("silent")));
        test::PcmCapture pcm;
        PlaybackTimings timings;
        timings.connectTimeout = 1500ms;
        timings.bufferingTimeout = 1500ms;
        Rig r(pcm, timings);
        AttemptLog attempts(r.player);
        QElapsedTimer t;
        t.start();
        const QString url = silent.url(QStringLiteral("mms"), QStringLiteral("/quiet"));
        r.player.setUrl(url);
        QVERIFY(silent.waitForRequests(1, 10000));
        QCOMPARE(r.player.state(), State::Connecting);
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Failed, 8000);
        qInfo("given up after %lld ms", t.elapsed());
        // Both ways of asking (over HTTP, then over TCP) were given their time, and no more.
        QCOMPARE(attempts.addresses, (QStringList{overHttp(url), overTcp(url)}));
        QCOMPARE(r.player.failure(), Fault{Failure::ConnectTimeout});
        QCOMPARE(r.player.statusText(), QStringLiteral("无法播放：连接超时，服务器没有响应"));
        QCOMPARE(r.control<QLabel>("statusLabel")->text(), r.player.statusText());
        QVERIFY(r.player.session() == nullptr);
        QCOMPARE(pcm.frames(), 0);
    }

    // The UI thread never waits: many puts at servers that hang or refuse.
    void uiThreadStaysFree()
    {
        test::PcmCapture pcm;
        auto r = std::make_unique<Rig>(pcm);
        r->view.show();

        const test::SwitchStormResult storm = test::runSwitchStorm(r->player, test::LoopbackStorm);
        QVERIFY(storm.warmedUp);
        qInfo("200 puts: %s, teardowns pending %d", qPrintable(storm.summary()),
              player::PlayerSession::pendingTeardowns());
        // The thread may wait for a CPU while other processes run (two cores, parallel
        // builds); what counts is that it was never busy or blocked for longer.
        QVERIFY2(storm.uiStayedFree(), qPrintable(storm.summary()));
        QVERIFY(storm.silentRequests > 0);
        r.reset();
        QVERIFY(RadioPlayer::waitForTeardown(10000));
    }

    // Closing Form1 while a station plays stops the sound, and the process ends.
    void closingForm1StopsSoundAndEnds()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--close-form1-child"),
                     m_mp3->url(QStringLiteral("http"), QStringLiteral("/close.mp3"))});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY(child.waitForFinished(90000));
        const QByteArray out = child.readAll();
        qInfo("%s", out.constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(out.contains("PCM FLOWING"));
        QVERIFY(out.contains("PCM STOPPED"));
        QVERIFY(out.contains("EVENT LOOP ENDED"));
    }
};

// The child of closingForm1StopsSoundAndEnds: the program's start-up with a captured
// output, a station put, then Form1 closed the way its close button does.
static int closeForm1Child(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    test::PcmCapture pcm;
    MainWindowConfig config;
    config.player.engine.pcm = pcm.tap();
    config.advertisementAddress = QStringLiteral("about:blank");
    RadioApp radio(config);
    QObject::connect(&radio, &RadioApp::finished, &app, &QApplication::quit);
    radio.start();
    radio.mainWindow()->player()->setUrl(QString::fromUtf8(argv[2]));
    int rc = 1;
    QTimer::singleShot(0, [&] {
        if (!pcm.waitForTone(440, 30000)) {
            printf("no tone\n");
            app.exit(2);
            return;
        }
        printf("PCM FLOWING\n");
        fflush(stdout);
        radio.mainWindow()->close();
        // Whatever the output had queued drains within a moment; after that, silence.
        QTest::qWait(500);
        const qint64 frames = pcm.frames();
        QTest::qWait(1000);
        if (pcm.frames() == frames) {
            printf("PCM STOPPED\n");
            rc = 0;
        } else {
            printf("PCM still flowing: %lld frames\n", pcm.frames() - frames);
        }
        fflush(stdout);
    });
    const int loop = app.exec();
    printf("EVENT LOOP ENDED %d\n", loop);
    fflush(stdout);
    if (!RadioPlayer::waitForTeardown(500)) {
        printf("teardown still busy; ending without it\n");
        fflush(stdout);
        _exit(rc);
    }
    return rc;
}

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--close-form1-child") == 0)
        return closeForm1Child(argc, argv);
    QApplication app(argc, argv);
    TestMediaPlayer tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_mediaplayer.moc"
