// The player when name lookups fail or hang. Runs in a private mount namespace whose
// /etc/resolv.conf points at a resolver of our own on 127.0.0.x, so that no lookup leaves
// the machine: the resolver answers "no such host" for names starting with "nx" and never
// answers anything else.

#include "support/dnsnamespace.h"
#include "support/playerrig.h"
#include "support/streamservers.h"
#include "support/switchstorm.h"
#include "support/uigap.h"

#include <QApplication>
#include <QElapsedTimer>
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

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_ns.inside)
            QSKIP(qPrintable(g_ns.skipReason));
        QVERIFY(m_dns.start(QStringLiteral("dns"), {}, g_ns.resolver, 53));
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
};

TAVIREL_DNS_NAMESPACE_TEST_MAIN(TestPlayerDns, g_ns)

#include "tst_playerdns.moc"
