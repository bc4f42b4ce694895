// Start-up and memory figures of Form1 on a private Xvfb, against a banner page on 127.0.0.1.
//   bench_startup [runs]
// Reports, for Form1 and for a bare window with the same menu bar, the time from process
// start (just before the fork) to the first expose of the window, as median and minimum over
// the runs; then the PSS of Form1's whole process tree (the program and its engine helper
// processes) once the banner has loaded. The environment is passed on unchanged, apart from
// a throw-away HOME, so variants can be compared (e.g. QT_XCB_GL_INTEGRATION=xcb_glx).
#include "common.h"
#include "support/httpserver.h"
#include "support/streamservers.h"
#include "support/xvfb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString program(const char* name)
{
    return QStringLiteral(BENCH_DIR "/") + QLatin1String(name);
}

// Milliseconds from just before the fork to the child's first expose; -1 on failure.
double timeToExpose(const QString& exe, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardErrorFile(QProcess::nullDevice());
    const qint64 t0 = monotonicNs();
    p.start(exe, args);
    double ms = -1;
    QElapsedTimer limit;
    limit.start();
    while (ms < 0 && limit.elapsed() < 60000 && p.waitForReadyRead(60000)) {
        while (p.canReadLine()) {
            const QByteArray line = p.readLine().trimmed();
            if (line.startsWith("exposed "))
                ms = double(line.mid(8).toLongLong() - t0) / 1e6;
        }
    }
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
    }
    return ms;
}

struct Memory
{
    qint64 pss = 0, rss = 0, priv = 0; // kB
};

// From the process's smaps_rollup: Pss, Rss and Private_Clean + Private_Dirty.
Memory memoryOf(int pid)
{
    Memory m;
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon);
        const qint64 kb = line.mid(colon + 1).trimmed().split(' ').first().toLongLong();
        if (key == "Pss")
            m.pss = kb;
        else if (key == "Rss")
            m.rss = kb;
        else if (key == "Private_Clean" || key == "Private_Dirty")
            m.priv += kb;
    }
    return m;
}

// PSS divides shared pages among all processes mapping them, so other programs using the
// same libraries at the time lower it; Private is what this tree alone costs.
Memory treeMemory(const QString& exe, const QStringList& args, bool verbose)
{
    Memory total;
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(exe, args);
    bool loaded = false;
    QElapsedTimer limit;
    limit.start();
    while (!loaded && limit.elapsed() < 60000 && p.waitForReadyRead(60000)) {
        while (p.canReadLine()) {
            if (p.readLine().startsWith("loaded 1"))
                loaded = true;
        }
    }
    if (loaded) {
        QThread::sleep(3);
        for (int pid : tavirel::bench::descendants(int(p.processId()))) {
            const Memory m = memoryOf(pid);
            total.pss += m.pss;
            total.rss += m.rss;
            total.priv += m.priv;
            if (verbose) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                comm.open(QIODevice::ReadOnly);
                std::printf("  %-16s PSS %6.1f  RSS %6.1f  private %6.1f MiB\n",
                            comm.readAll().trimmed().constData(), double(m.pss) / 1024.0,
                            double(m.rss) / 1024.0, double(m.priv) / 1024.0);
            }
        }
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    }
    return total;
}

void printStats(const char* name, QList<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.isEmpty()) {
        std::printf("%-12s no run exposed a window\n", name);
        return;
    }
    std::printf("%-12s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%lld runs)\n", name,
                v[v.size() / 2], v.first(), v.last(), static_cast<long long>(v.size()));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    tavirel::test::Xvfb xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    // The page server lives on a thread of its own: this thread blocks waiting for children.
    QString adUrl;
    QEventLoop* serverLoop = nullptr;
    QSemaphore ready;
    std::unique_ptr<QThread> serverThread(QThread::create([&] {
        tavirel::test::HttpServer server;
        QEventLoop loop;
        if (server.listen()) {
            server.route(QStringLiteral("/ad/fmad.html"),
                         tavirel::test::HttpAnswer::page(
                             "<!DOCTYPE html><html><body style=\"margin:0;background:#00c800;"
                             "color:#fff\"><h1>Tavirel</h1><p>banner</p></body></html>"));
            adUrl = server.url(QStringLiteral("/ad/fmad.html"));
        }
        serverLoop = &loop;
        ready.release();
        if (!adUrl.isEmpty())
            loop.exec();
    }));
    serverThread->start();
    ready.acquire();
    if (adUrl.isEmpty())
        return 1;

    // One warm-up each, so that both start from a warm file cache.
    timeToExpose(program("bench_bare_window"), {});
    timeToExpose(program("bench_form1"), {adUrl});
    QList<double> bare, form1;
    for (int i = 0; i < runs; ++i) {
        const double b = timeToExpose(program("bench_bare_window"), {});
        const double f = timeToExpose(program("bench_form1"), {adUrl});
        if (b >= 0)
            bare.append(b);
        if (f >= 0)
            form1.append(f);
    }
    std::printf("process start -> first expose\n");
    printStats("bare window", bare);
    printStats("Form1", form1);
    if (!bare.isEmpty() && !form1.isEmpty()) {
        std::sort(bare.begin(), bare.end());
        std::sort(form1.begin(), form1.end());
        std::printf("ratio of medians %.2f\n", form1[form1.size() / 2] / bare[bare.size() / 2]);
    }

    // Memory: Form1 with the banner loaded and a station playing from a loopback MP3
    // stream, settled for a few seconds; three starts.
    tavirel::test::ScriptServer stream;
    const QString mp3 = tavirel::test::toneFile(QStringLiteral("mp3"));
    if (mp3.isEmpty() || !stream.start(QStringLiteral("stream"), {QStringLiteral("--file"), mp3,
                                                                  QStringLiteral("--content-type"),
                                                                  QStringLiteral("audio/mpeg")}))
        return 1;
    const QString station = stream.url(QStringLiteral("http"), QStringLiteral("/live.mp3"));
    std::printf("process tree of Form1 with the banner loaded and a station playing (MiB)\n");
    QList<double> pss;
    for (int i = 0; i < 3; ++i) {
        const Memory m = treeMemory(
            program("bench_form1"),
            {adUrl, QStringLiteral("--stay"), QStringLiteral("--play"), station}, i == 0);
        if (m.pss == 0) {
            std::printf("  the banner did not load; no memory figure\n");
        } else {
            std::printf("  PSS %.1f   RSS %.1f   private %.1f\n", double(m.pss) / 1024.0,
                        double(m.rss) / 1024.0, double(m.priv) / 1024.0);
            pss << double(m.pss) / 1024.0;
        }
    }
    // For bench/run.sh's table.
    if (!bare.isEmpty() && !form1.isEmpty())
        std::printf("ROW | Process start → first expose (median of %lld) | %.0f ms | bare window: "
                    "%.0f ms | %.2fx | ≤ 1.6x |\n",
                    static_cast<long long>(form1.size()), form1[form1.size() / 2],
                    bare[bare.size() / 2], form1[form1.size() / 2] / bare[bare.size() / 2]);
    if (!pss.isEmpty()) {
        std::sort(pss.begin(), pss.end());
        std::printf("ROW | PSS of the process tree, banner loaded, station playing (median of "
                    "%lld) | %.0f MiB | – | – | ≤ 150 MiB |\n",
                    static_cast<long long>(pss.size()), pss[pss.size() / 2]);
    }
    QMetaObject::invokeMethod(serverLoop, &QEventLoop::quit);
    serverThread->wait();
    return 0;
}
