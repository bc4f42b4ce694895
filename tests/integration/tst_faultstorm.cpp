// A storm of station switches across loopback servers that misbehave in every way a radio
// station's server can: afterwards the last choice is what plays, nothing crashed, the UI
// thread was never blocked, and memory did not grow.
//
// Runs in a private mount namespace whose resolver never answers (see dnsnamespace.h), so
// that one kind of station is a host whose lookup hangs. Where no namespace can be made that
// kind is left out and the test says so.
//
// 300 switches by default, enough for every kind of server to come round dozens of times
// and for a leak of one player per switch to show in the resident set. TAVIREL_STORM_SWITCHES
// overrides it (bench/run.sh runs 1000 to read the UI-thread gap from a Release build).
// TAVIREL_STALL_STACKS=<ms> also prints what the UI thread was doing whenever its loop was that
// late (see stallsampler.h).

#include "player/radioplayer.h"
#include "support/dnsnamespace.h"
#include "support/stallsampler.h"
#include "support/streamservers.h"
#include "support/uigap.h"
#include "widgets/mediaplayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <malloc.h>
#include <unistd.h>

using namespace tavirel;
using tavirel::player::State;

namespace {

test::DnsNamespace g_ns;

// Resident set of this process in KiB, after handing freed heap pages back to the system:
// glibc keeps freed memory of its per-thread arenas mapped, and every libVLC session runs
// on threads of its own, so without the trim the figure would show the allocator's
// high-water mark rather than memory still in use.
qint64 residentKiB()
{
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Waits until dropped sessions have finished tearing down (a hung lookup holds its teardown
// for as long as the resolver's timeout), at most timeoutMs.
void settleTeardowns(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (player::PlayerSession::pendingTeardowns() > 0 && t.elapsed() < timeoutMs)
        QTest::qWait(100);
}

// Lets the event loop run for ms, as the program's own loop does between two choices.
// (QTest::qWait sleeps in slices of 10 ms between rounds of events, which would show up as
// gaps of its own.)
void runLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Bytes the allocator has handed out and not had back, in all arenas, in KiB. Unlike the
// resident set it does not move with page-sized arena fragments, so a leak of a few dozen
// KiB a switch (one libVLC player and what it holds) shows within a few hundred switches.
qint64 heapInUseKiB()
{
    const struct mallinfo2 mi = mallinfo2();
    return qint64(mi.uordblks + mi.hblkhd) / 1024;
}

} // namespace

class TestFaultStorm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void switchStorm()
    {
        const int switches =
            qEnvironmentVariableIsSet("TAVIREL_STORM_SWITCHES")
                ? std::max(200, qEnvironmentVariableIntValue("TAVIREL_STORM_SWITCHES"))
                : 300;
        const int warmUp = 100;

        const QString mp3 = test::toneFile(QStringLiteral("mp3"), 440);
        const QString finalMp3 = test::toneFile(QStringLiteral("mp3"), 880);
        QVERIFY(!mp3.isEmpty() && !finalMp3.isEmpty());
        const QStringList mp3Args{QStringLiteral("--file"), mp3, QStringLiteral("--content-type"),
                                  QStringLiteral("audio/mpeg")};

        test::ScriptServer live, finalLive, silent, garbage, reset, trickle, asx, dns;
        QVERIFY(live.start(QStringLiteral("stream"), mp3Args));
        QVERIFY(finalLive.start(QStringLiteral("stream"),
                                {QStringLiteral("--file"), finalMp3,
                                 QStringLiteral("--content-type"), QStringLiteral("audio/mpeg")}));
        QVERIFY(silent.start(QStringLiteral("silent")));
        QVERIFY(garbage.start(QStringLiteral("garbage")));
        QVERIFY(reset.start(QStringLiteral("reset"), mp3Args));
        QVERIFY(trickle.start(QStringLiteral("trickle"), mp3Args));
        const quint16 refused = test::refusedPort();

        // A playlist loop: an ASX whose only entry is the playlist itself (any path of this
        // server serves the same file).
        // The port is chosen before the file is written: the file names its own address.
        const quint16 asxPort = test::refusedPort();
        const QString asxUrl = QStringLiteral("http://127.0.0.1:%1/loop.asx").arg(asxPort);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString asxFile = dir.filePath(QStringLiteral("station.asx"));
        {
            QFile f(asxFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<ASX version=\"3.0\"><Entry><Ref href=\"" + asxUrl.toUtf8() +
                    "\"/></Entry></ASX>\n");
        }
        QVERIFY(asx.start(QStringLiteral("file"),
                          {QStringLiteral("--file"), asxFile, QStringLiteral("--content-type"),
                           QStringLiteral("video/x-ms-asf")},
                          QStringLiteral("127.0.0.1"), asxPort));
        if (g_ns.inside)
            QVERIFY(dns.start(QStringLiteral("dns"), {}, g_ns.resolver, 53));
        else
            qInfo("hung name lookups left out: %s", qPrintable(g_ns.skipReason));

        enum Kind
        {
            Live,
            Silent,
            Refused,
            Garbage,
            Reset,
            Trickle,
            HungDns,
            Playlist,
            Kinds
        };
        const char* const kindNames[Kinds] = {"live",        "silent",       "refused",
                                              "garbage",     "reset",        "one byte a second",
                                              "hung lookup", "playlist loop"};
        auto address = [&](int kind, int i) -> QString {
            const QString path = QStringLiteral("/s%1").arg(i);
            switch (kind) {
            case Live:
                return live.url(QStringLiteral("http"), path);
            case Silent:
                return i % 2 ? silent.url(QStringLiteral("http"), path)
                             : silent.url(QStringLiteral("mms"), path);
            case Refused:
                return QStringLiteral("http://127.0.0.1:%1%2").arg(refused).arg(path);
            case Garbage:
                return garbage.url(QStringLiteral("http"), path);
            case Reset:
                return reset.url(QStringLiteral("http"), path);
            case Trickle:
                return trickle.url(QStringLiteral("http"), path);
            case HungDns:
                return QStringLiteral("%1://stuck%2.tavirel.test/fm")
                    .arg(i % 2 ? QStringLiteral("mms") : QStringLiteral("http"))
                    .arg(i);
            default:
                return asx.url(QStringLiteral("http"), QStringLiteral("/station%1.asx").arg(i));
            }
        };

        test::PcmCapture pcm;
        // As Form1 builds it: the player (playlists, watchdog, reconnects) and its strip.
        auto p = std::make_unique<RadioPlayer>(RadioPlayerOptions{.engine = {.pcm = pcm.tap()}});
        auto view = std::make_unique<MediaPlayer>(p.get());
        view->resize(302, 335);
        view->setStripInsets(QMargins(0, 0, 1, 2));
        view->show();

        // For the benchmark: the same meter on the same loop with nothing to do, so that the
        // storm's figure can be read against what this machine does to an idle loop.
        if (const int idleSeconds = qEnvironmentVariableIntValue("TAVIREL_STORM_IDLE_SECONDS");
            idleSeconds > 0) {
            test::UiGapMeter idle;
            const qint64 steal = test::machineStealMs();
            idle.start();
            runLoopFor(idleSeconds * 1000);
            idle.stop();
            qInfo("storm: idle loop for reference: worst UI gap %lld ms (%lld ms less waiting "
                  "for a CPU) in %d s; CPU time stolen by the hypervisor %lld ms; "
                  "%lld of %lld ticks over 16 ms",
                  idle.worstGap(), idle.worstOwnGap(), idleSeconds, test::machineStealMs() - steal,
                  idle.gapsOverFrame(), idle.ticks());
        }

        // A tour first: each kind once, waiting until its server saw the player, so that
        // every kind is known to be reachable however slow the engine starts (sanitizer
        // builds); in the storm itself many choices are dropped before they connect.
        const QList<std::pair<int, test::ScriptServer*>> tour{
            {Live, &live},
            {Silent, &silent},
            {Garbage, &garbage},
            {Reset, &reset},
            {Trickle, &trickle},
            {Playlist, &asx},
            {HungDns, g_ns.inside ? &dns : nullptr}};
        for (const auto& [kind, server] : tour) {
            if (!server)
                continue;
            const int before = int(server->requests().size());
            p->setUrl(address(kind, -1));
            QVERIFY2(server->waitForRequests(before + 1, 30000), kindNames[kind]);
        }
        p->setUrl(address(Refused, -1));
        // The policy shows a failure that has no candidate left as stopped, with its reason.
        QTRY_VERIFY_WITH_TIMEOUT(p->state() == State::Failed || p->state() == State::Stopped,
                                 30000);
        QMap<test::ScriptServer*, qsizetype> afterTour;
        for (const auto& [kind, server] : tour)
            if (server)
                afterTour[server] = server->requests().size();

        const qint64 stealBefore = test::machineStealMs();
        QRandomGenerator rng(20261213); // fixed: the same storm every run
        test::UiGapMeter gaps;
        const int stallStacksMs = qEnvironmentVariableIntValue("TAVIREL_STALL_STACKS");
        test::StallSampler sampler(std::max(stallStacksMs, 1));
        qint64 rssAfterWarmUp = -1;
        qint64 heapAfterWarmUp = -1;
        int kindCounts[Kinds] = {};
        QList<qint64> putUs; // how long each setUrl() held the UI thread
        putUs.reserve(switches);
        QElapsedTimer storm;
        storm.start();
        for (int i = 0; i < switches; ++i) {
            if (i == warmUp) {
                // Memory is compared from here on: the first switches load libVLC's plugins,
                // fonts for the status line and allocator arenas for the engine threads,
                // all one-off costs that stay for the life of the process.
                gaps.stop(); // paused while memory is read
                settleTeardowns(30000);
                rssAfterWarmUp = residentKiB();
                // The heap is compared with nothing playing: a playing stream holds
                // buffers of its own (libVLC's prefetch buffer alone is megabytes).
                p->stop();
                settleTeardowns(30000);
                heapAfterWarmUp = heapInUseKiB();
                gaps.resume();
            }
            if (i == 1) {
                gaps.start(); // after the first put, whose one-off costs are no stall
                if (stallStacksMs > 0)
                    sampler.start();
            }
            int kind = int(rng.bounded(int(Kinds)));
            if (kind == HungDns && !g_ns.inside)
                kind = Live;
            ++kindCounts[kind];
            const qint64 ownBefore = gaps.worstOwnGap();
            QElapsedTimer put;
            put.start();
            p->setUrl(address(kind, i));
            putUs.append(put.nsecsElapsed() / 1000);
            runLoopFor(int(rng.bounded(201)));
            // Where a new longest stall shows up tells which kind of server preceded it.
            if (gaps.worstOwnGap() > ownBefore && gaps.worstOwnGap() > 16)
                qInfo("switch %d (%s): longest UI gap now %lld ms; setUrl() took %lld ms", i,
                      kindNames[kind], gaps.worstOwnGap(), putUs.last() / 1000);
        }
        // The last choice: a live station with a tone of its own.
        const QString last = finalLive.url(QStringLiteral("http"), QStringLiteral("/last"));
        p->setUrl(last);
        QVERIFY2(pcm.waitForTone(880, 20000), "the last station chosen is not what plays");
        QCOMPARE(p->url(), last);
        // The strip's state follows the engine's events, which may lag the sound a little.
        QTRY_COMPARE_WITH_TIMEOUT(p->state(), State::Playing, 10000);
        gaps.stop();
        sampler.stop();
        if (stallStacksMs > 0)
            qInfo("storm: %d samples of the UI thread late by over %d ms\n%s", sampler.samples(),
                  stallStacksMs, qPrintable(sampler.report()));
        const qint64 stormMs = storm.elapsed();
        const qint64 worstGap = gaps.worstGap();
        const qint64 worstOwnGap = gaps.worstOwnGap();

        settleTeardowns(30000);
        const qint64 rssAfter = residentKiB();
        p->stop();
        settleTeardowns(30000);
        const qint64 heapAfter = heapInUseKiB();
        qInfo("storm of %d switches in %lld ms (live %d, silent %d, refused %d, garbage %d, "
              "reset %d, one byte a second %d, hung lookup %d, playlist loop %d)",
              switches, stormMs, kindCounts[Live], kindCounts[Silent], kindCounts[Refused],
              kindCounts[Garbage], kindCounts[Reset], kindCounts[Trickle], kindCounts[HungDns],
              kindCounts[Playlist]);
        std::sort(putUs.begin(), putUs.end());
        auto putPercentileMs = [&](int pct) {
            return putUs.isEmpty() ? 0.0 : double(putUs.at((putUs.size() - 1) * pct / 100)) / 1000;
        };
        qInfo("storm: setUrl() held the UI thread %.2f ms (median), %.2f ms (99th percentile), "
              "%.2f ms (longest)",
              putPercentileMs(50), putPercentileMs(99), putPercentileMs(100));
        qInfo("storm: worst UI gap %lld ms (%lld ms less waiting for a CPU); CPU time stolen "
              "by the hypervisor %lld ms; %lld of %lld ticks over 16 ms",
              worstGap, worstOwnGap, test::machineStealMs() - stealBefore, gaps.gapsOverFrame(),
              gaps.ticks());
        qInfo("storm: resident %lld KiB after warm-up, %lld KiB after the storm (%+lld KiB); "
              "teardowns still pending %d",
              rssAfterWarmUp, rssAfter, rssAfter - rssAfterWarmUp,
              player::PlayerSession::pendingTeardowns());
        qInfo("storm: heap in use %lld KiB after warm-up, %lld KiB after the storm (%+lld KiB)",
              heapAfterWarmUp, heapAfter, heapAfter - heapAfterWarmUp);

        // The storm reached the servers, not only the tour before it.
        qsizetype reached = 0;
        for (auto it = afterTour.cbegin(); it != afterTour.cend(); ++it)
            reached += it.key()->requests().size() - it.value();
        QVERIFY2(reached > 0, "no choice of the storm got as far as a server");
        qInfo("storm: %lld requests reached the servers", static_cast<long long>(reached));
        // A fault check, not a speed target (bench/run.sh reports the figure): waiting on the
        // network, a lookup or libVLC's stop would block for seconds. Generous, because a
        // thread that the UI thread waits for may itself wait for a CPU (two cores, builds
        // running beside the tests).
        QVERIFY2(worstOwnGap <= 500, qPrintable(QString::number(worstOwnGap)));
        QVERIFY(rssAfterWarmUp > 0 && rssAfter > 0);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine and never hands it back, so the
        // resident set says nothing here; LeakSanitizer checks for leaks at exit instead.
        qInfo("memory checks left to LeakSanitizer in this build");
#else
        QVERIFY2(rssAfter - rssAfterWarmUp < 10 * 1024,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(rssAfter - rssAfterWarmUp)));
        // Seen: 60-80 KiB over 200 switches; one leaked libVLC player a switch adds megabytes.
        QVERIFY2(
            heapAfter - heapAfterWarmUp < 2 * 1024,
            qPrintable(QStringLiteral("heap grew by %1 KiB").arg(heapAfter - heapAfterWarmUp)));
#endif

        p->shutdown();
        view.reset();
        p.reset();
    }
};

TAVIREL_DNS_NAMESPACE_TEST_MAIN(TestFaultStorm, g_ns)

#include "tst_faultstorm.moc"
