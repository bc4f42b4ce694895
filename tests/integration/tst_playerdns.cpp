// The player when name lookups fail or hang. Runs in a private mount namespace whose
// /etc/resolv.conf points at a resolver of our own on 127.0.0.x, so that no lookup leaves
// the machine: the resolver answers "no such host" for names starting with "nx", 127.0.0.1
// and ::1 for names starting with "ok", and never answers anything else. Its timeouts are
// the ones a user had (30 s, two attempts: RES_OPTIONS), so a lookup left waiting for it
// holds whatever waits behind it for a minute.

#include "net/hostlookup.h"
#include "stream/audiopipe.h"
#include "stream/httpprobe.h"
#include "stream/streamreader.h"
#include "support/dnsnamespace.h"
#include "support/playerrig.h"
#include "support/streamservers.h"
#include "support/switchstorm.h"
#include "support/uigap.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <unistd.h>

using namespace tavirel;
using tavirel::player::State;

namespace {

test::DnsNamespace g_ns;

// The player as Form1 builds it, shown.
struct Rig : test::PlayerRig
{
    explicit Rig(test::PcmCapture& pcm) : PlayerRig({.engine = {.pcm = pcm.tap()}}) { view.show(); }
};

} // namespace

class TestPlayerDns : public QObject
{
    Q_OBJECT

private:
    test::ScriptServer m_dns;
    test::ScriptServer m_tone; // a live mp3 tone, named "ok-…" by the resolver
    // As many lookups as Qt's pool had threads for them: when each waited in the system's
    // resolver, the next lookup of the process waited for one of them to give up.
    static constexpr int kStuck = 20;

    // A station by name, right after the stuck lookups: it plays at once, that is, while
    // every lookup before it would still be waiting for the resolver.
    void goodStationPlays(RadioPlayer& p, test::PcmCapture& pcm, const QString& name)
    {
        QElapsedTimer t;
        t.start();
        p.setUrl(QStringLiteral("http://%1:%2/live.mp3").arg(name).arg(m_tone.port()));
        QVERIFY2(pcm.waitForTone(440, 20000), qPrintable(p.statusText()));
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::Playing, 10000);
        qInfo("%s after %d stuck lookups: tone after %lld ms", qPrintable(name), kStuck,
              t.elapsed());
        QVERIFY(m_dns.requests().contains(name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Read by the system's resolver and by c-ares at their first lookup, which is later.
        qputenv("RES_OPTIONS", "timeout:30 attempts:2");
        if (!g_ns.inside)
            QSKIP(qPrintable(g_ns.skipReason));
        QVERIFY(m_dns.start(QStringLiteral("dns"), {}, g_ns.resolver, 53));
        const QString mp3 = test::toneFile(QStringLiteral("mp3"));
        QVERIFY(!mp3.isEmpty());
        QVERIFY(m_tone.start(QStringLiteral("stream"),
                             {QStringLiteral("--file"), mp3, QStringLiteral("--content-type"),
                              QStringLiteral("audio/mpeg")}));
    }

    void unknownHostFails_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("mms") << QStringLiteral("mms://nxradio.tavirel.test/fm1006");
        QTest::newRow("mms with port") << QStringLiteral("mms://nxradio.tavirel.test:8080/");
        QTest::newRow("http") << QStringLiteral("http://nxweb.tavirel.test/live.mp3");
    }

    void unknownHostFails()
    {
        QFETCH(QString, url);
        test::PcmCapture pcm;
        Rig rig(pcm);
        RadioPlayer& p = rig.player;
        QElapsedTimer t;
        t.start();
        p.setUrl(url);
        // mms is asked over HTTP first, then as given: two lookups, each refused at once.
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::Failed, 5000);
        qInfo("%s: \"%s\" after %lld ms", qPrintable(url), qPrintable(p.statusText()), t.elapsed());
        QCOMPARE(p.statusText(), QStringLiteral("无法播放：找不到服务器"));
        const QString host = QUrl(url).host();
        QVERIFY(m_dns.requests().contains(host));
    }

    // 200 puts alternating between a server that accepts and never answers, a refused
    // port and a host whose lookup never returns: the UI thread never stalls.
    void uiThreadStaysFreeWithStuckLookups()
    {
        test::PcmCapture pcm;
        auto rig = std::make_unique<Rig>(pcm);
        RadioPlayer* p = &rig->player;

        const test::SwitchStormResult storm = test::runSwitchStorm(*p, test::StuckLookupStorm);
        QVERIFY(storm.warmedUp);
        const int pending = player::PlayerSession::pendingTeardowns();
        qInfo("200 puts: %s, teardowns still pending %d", qPrintable(storm.summary()), pending);
        // The thread may wait for a CPU while other processes run (two cores, parallel
        // builds); what counts is that it was never busy or blocked for longer.
        QVERIFY2(storm.uiStayedFree(), qPrintable(storm.summary()));
        QVERIFY(storm.silentRequests > 0);
        bool askedStuck = false;
        for (const QString& name : m_dns.requests())
            askedStuck |= name.startsWith(QLatin1String("stuck"));
        QVERIFY(askedStuck);

        // Closing: the player goes at once, and waiting for stuck teardowns is bounded.
        QElapsedTimer close;
        close.start();
        p->shutdown();
        rig.reset();
        const bool done = RadioPlayer::waitForTeardown(500);
        qInfo("after close: teardown %s in %lld ms", done ? "done" : "still busy", close.elapsed());
        QVERIFY(close.elapsed() < 1500);
    }

    // Stations whose host never resolves, chosen one after the other (each once its lookup
    // reached the resolver), then a good one: each choice that moves on calls its lookup
    // off, and the good station plays at once.
    void choicesThatMoveOnCallTheirLookupsOff()
    {
        test::PcmCapture pcm;
        Rig rig(pcm);
        RadioPlayer& p = rig.player;
        QList<int> inProgress; // lookups of ours at each choice, once it was asked
        for (int i = 0; i < kStuck; ++i) {
            const QString name = QStringLiteral("stuck-choice%1.tavirel.test").arg(i);
            p.setUrl(QStringLiteral("http://%1/live.mp3").arg(name));
            QTRY_VERIFY_WITH_TIMEOUT(m_dns.requests().contains(name), 20000);
            inProgress << net::HostLookup::lookupsInProgress();
        }
        goodStationPlays(p, pcm, QStringLiteral("ok-after-choices.tavirel.test"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(inProgress, QList<int>(kStuck, 1));
        QCOMPARE(net::HostLookup::lookupsInProgress(), 0);
    }

    // Many lookups that never return at once (the first requests of as many stations on
    // this thread, stream readers' on the network thread), and a good station meanwhile: it
    // plays at once; once the requests are let go, nothing of theirs is left in a lookup.
    void goodStationPlaysWhileManyLookupsHang()
    {
        std::vector<std::unique_ptr<HttpProbe>> probes;
        std::vector<HttpStreamReader*> readers;
        // Readers are deleted on the network thread, also when a check below fails.
        const auto letReadersGo = [&readers] {
            for (HttpStreamReader* reader : std::exchange(readers, {}))
                reader->release();
        };
        const auto guard = qScopeGuard(letReadersGo);
        StreamReaderOptions options;
        options.connectTimeout = std::chrono::seconds(120);
        for (int i = 0; i < kStuck; ++i) {
            const QUrl url(QStringLiteral("http://stuck-many%1.tavirel.test/live.mp3").arg(i));
            if (i % 2 == 0) {
                probes.push_back(std::make_unique<HttpProbe>());
                probes.back()->start(url, "Tavirel-Radio/1.0", std::chrono::seconds(120),
                                     std::chrono::seconds(120));
            } else {
                readers.push_back(
                    HttpStreamReader::create(url, options, std::make_shared<AudioPipe>()));
                readers.back()->start();
            }
        }
        const auto allAsked = [this] {
            const QStringList asked = m_dns.requests();
            for (int i = 0; i < kStuck; ++i)
                if (!asked.contains(QStringLiteral("stuck-many%1.tavirel.test").arg(i)))
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allAsked(), 20000);
        test::PcmCapture pcm;
        Rig rig(pcm);
        goodStationPlays(rig.player, pcm, QStringLiteral("ok-while-hanging.tavirel.test"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(net::HostLookup::lookupsInProgress(), kStuck);
        probes.clear();
        letReadersGo();
        QTRY_COMPARE_WITH_TIMEOUT(net::HostLookup::lookupsInProgress(), 0, 10000);
    }
};

TAVIREL_DNS_NAMESPACE_TEST_MAIN(TestPlayerDns, g_ns)

#include "tst_playerdns.moc"
