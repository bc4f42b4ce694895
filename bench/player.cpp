// Player figures against reference players on the same loopback streams, side by side in
// one run: time from putting an address to the first decoded audio sample, and CPU time
// while playing.
//   bench_player [runs] [play-seconds]    prints Markdown table rows
//   bench_player --play URL SECONDS       (internal) plays URL into a null audio file
//
// First audio: our RadioPlayer in this process, from setUrl() to the first frame handed to
// its PCM tap (each run a fresh player, so a fresh libVLC instance, as every station switch
// makes); cvlc and mpv as fresh processes, from just before the fork to the first byte they
// write into a FIFO as their audio output (cvlc --aout=afile, mpv --ao=pcm, both raw PCM), so
// their figure includes their own process start. Runs are interleaved so that the three see
// the same machine load.
// CPU time: user+system of the whole process as /usr/bin/time reports it, our player (the
// --play mode of this program, libVLC's afile output into /dev/null) against cvlc with the
// same output, each for the same wall-clock time (cvlc ended by timeout).
#include "common.h"
#include "player/radioplayer.h"
#include "support/streamservers.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavirel;

namespace {

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double median(QList<double> v)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// cvlc refuses to run as root: run it as nobody then.
QStringList asVlcUser(const QStringList& cmd)
{
    if (::geteuid() != 0)
        return cmd;
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                       QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
           cmd;
}

QProcessEnvironment childEnv(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home);
    return env;
}

// Milliseconds from starting `cmd` to the first byte it writes into `fifo`; -1 if none
// within the limit.
double firstByteMs(const QStringList& cmd, const QString& fifo, const QString& home)
{
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    QProcess p;
    p.setProcessEnvironment(childEnv(home));
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    const qint64 t0 = monotonicNs();
    p.start(cmd.first(), cmd.mid(1));
    double ms = -1;
    char buf[65536];
    while (monotonicNs() - t0 < 20'000'000'000LL) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            ms = double(monotonicNs() - t0) / 1e6;
            break;
        }
        ::usleep(500);
    }
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
    }
    ::close(fd);
    return ms;
}

double ourFirstAudioMs(const QString& url, const QStringList& vlcArgs = {})
{
    test::PcmCapture pcm;
    RadioPlayerOptions o; // as Form1's player: playlists, watchdog, reconnects
    o.engine.pcm = pcm.tap();
    o.engine.extraArgs = vlcArgs;
    auto player = std::make_unique<RadioPlayer>(o);
    QElapsedTimer t;
    t.start();
    player->setUrl(url);
    double ms = -1;
    while (t.elapsed() < 20000) {
        if (pcm.frames() > 0) {
            ms = double(t.nsecsElapsed()) / 1e6;
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        ::usleep(500);
    }
    player->shutdown();
    player.reset();
    RadioPlayer::waitForTeardown(3000);
    return ms;
}

// User + system seconds of `cmd` as /usr/bin/time reports them.
struct CpuTime
{
    double whole = -1;   // the whole run, start-up included (GNU time)
    double playing = -1; // from 10 s after the start to 2 s before the end
};

CpuTime cpuSeconds(const QStringList& cmd, const QString& home, int seconds)
{
    QProcess p;
    p.setProcessEnvironment(childEnv(home));
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("/usr/bin/time"),
            QStringList{QStringLiteral("-f"), QStringLiteral("CPU %U %S")} + cmd);
    CpuTime t;
    if (!p.waitForStarted(10000))
        return t;
    // The steady state: CPU time of the tree sampled while it plays, so that the one-off
    // cost of starting a process (loading libraries, a GUI toolkit) stays out of it.
    const int from = 10, to = seconds - 2;
    if (to > from) {
        QThread::sleep(from);
        const double a = bench::treeCpuSeconds(int(p.processId()));
        QThread::sleep(to - from);
        const double b = bench::treeCpuSeconds(int(p.processId()));
        if (p.state() == QProcess::Running)
            t.playing = b - a;
    }
    if (!p.waitForFinished(600000))
        return t;
    const QList<QByteArray> lines = p.readAllStandardError().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("CPU ")) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() >= 3)
                t.whole = f[1].toDouble() + f[2].toDouble();
        }
    }
    return t;
}

int playMode(const QString& url, int seconds)
{
    RadioPlayerOptions o;
    o.engine.audioOutput = QStringLiteral("afile");
    o.engine.extraArgs = {QStringLiteral("--audiofile-file=/dev/null")};
    RadioPlayer player(o);
    player.setUrl(url);
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    const bool played = player.state() == player::State::Playing;
    player.shutdown();
    RadioPlayer::waitForTeardown(3000);
    return played ? 0 : 2;
}

void row(const QString& figure, double ours, double ref, const QString& refName,
         const QString& unit, const QString& goal)
{
    const QString ratio =
        ours > 0 && ref > 0 ? QString::number(ours / ref, 'f', 2) + "x" : QStringLiteral("–");
    auto fmt = [&](double v) {
        return v < 0 ? QStringLiteral("failed")
                     : QString::number(v, 'f', unit == "s" ? 2 : 0) + " " + unit;
    };
    std::printf("| %s | %s | %s: %s | %s | %s |\n", qPrintable(figure), qPrintable(fmt(ours)),
                qPrintable(refName), qPrintable(fmt(ref)), qPrintable(ratio), qPrintable(goal));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("--play"))
        return playMode(args.at(2), args.at(3).toInt());
    if (args.size() >= 3 && args.at(1) == QLatin1String("--first")) {
        // Tuning aid: our first-audio time for one address with extra libVLC arguments.
        std::printf("%.0f\n", ourFirstAudioMs(args.at(2), args.mid(3)));
        return 0;
    }

    const int runs = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 7;
    const int playSeconds = args.size() > 2 ? std::max(5, args.at(2).toInt()) : 60;
    const int cpuRuns = 3;

    QTemporaryDir tmp;
    // The FIFO and a HOME for the reference players, reachable by the unprivileged user.
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0777);
    const QString home = tmp.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    ::chmod(QFile::encodeName(home).constData(), 0777);
    const QString fifo = tmp.filePath(QStringLiteral("audio.pcm"));
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0666) != 0) {
        std::perror("mkfifo");
        return 1;
    }
    ::chmod(QFile::encodeName(fifo).constData(), 0666);

    const QString mp3 = test::toneFile(QStringLiteral("mp3"));
    const QString wma = test::toneFile(QStringLiteral("wma"));
    test::ScriptServer http;
    test::MmshServer mmsh;
    if (mp3.isEmpty() || wma.isEmpty() ||
        !http.start(QStringLiteral("stream"),
                    {QStringLiteral("--file"), mp3, QStringLiteral("--content-type"),
                     QStringLiteral("audio/mpeg")}) ||
        !mmsh.start(wma)) {
        std::fprintf(stderr, "cannot start the stream servers %s\n", qPrintable(mmsh.error()));
        return 1;
    }
    test::ScriptServer paced;
    if (!paced.start(QStringLiteral("stream"),
                     {QStringLiteral("--file"), mp3, QStringLiteral("--content-type"),
                      QStringLiteral("audio/mpeg"), QStringLiteral("--burst"),
                      QStringLiteral("0")})) {
        std::fprintf(stderr, "cannot start the paced stream server\n");
        return 1;
    }
    struct Stream
    {
        QString name, url;
        bool http;
        bool freshMmsh = false; // a new MMSH server for every run (url is made per run)
        bool asx = false;       // through the ASX playlist (url: that of the MMSH stream)
    };
    const QString mmshUrl =
        QStringLiteral("mmsh://127.0.0.1:%1%2").arg(mmsh.port()).arg(mmsh.path());
    // A live server usually sends a burst of buffered audio on connect, which fills a
    // player's network cache at once; VLC's own stream output (our MMSH server) sends in
    // real time from the first byte, and so does the paced HTTP server.
    // An ASX playlist leading to the MMSH stream; the reference players get the MMSH
    // address itself (mpv plays no ASX).
    const QString asxFile = tmp.filePath(QStringLiteral("station.asx"));
    {
        QFile f(asxFile);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("<ASX version=\"3.0\"><Entry><Ref href=\"" + mmshUrl.toUtf8() +
                "\"/></Entry></ASX>\n");
    }
    ::chmod(QFile::encodeName(asxFile).constData(), 0644);
    test::ScriptServer asx;
    if (!asx.start(QStringLiteral("file"),
                   {QStringLiteral("--file"), asxFile, QStringLiteral("--content-type"),
                    QStringLiteral("video/x-ms-asf")}))
        return 1;
    const QString asxUrl = asx.url(QStringLiteral("http"), QStringLiteral("/station.asx"));
    // The same stream output started anew for each run (as a station's server after a
    // restart), and the one above, which has been streaming for a minute when its rows come.
    const auto writeAsx = [&asxFile](const QString& to) {
        QFile f(asxFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write("<ASX version=\"3.0\"><Entry><Ref href=\"" + to.toUtf8() + "\"/></Entry></ASX>\n");
        return true;
    };
    test::MmshServer fresh;
    const QList<Stream> streams{
        {QStringLiteral("HTTP MP3, server sends 1 s burst"),
         http.url(QStringLiteral("http"), QStringLiteral("/live.mp3")), true},
        {QStringLiteral("HTTP MP3, real time from the first byte"),
         paced.url(QStringLiteral("http"), QStringLiteral("/live.mp3")), true},
        {QStringLiteral("MMSH WMA (ASF preroll 2 s), server streaming for a minute"), mmshUrl,
         false},
        {QStringLiteral("ASX playlist → that MMSH stream"), mmshUrl, false, false, true},
        {QStringLiteral("MMSH WMA, server started for the run"), QString(), false, true},
        {QStringLiteral("ASX playlist → MMSH, server started for the run"), QString(), false, true,
         true},
    };
    // The MMSH rows come after the HTTP ones; the first minute of the server is waited out.
    QElapsedTimer sinceMmsh;
    sinceMmsh.start();
    auto cvlc = [&](const QString& url, const QStringList& out) {
        return asVlcUser(QStringList{QStringLiteral("cvlc"), QStringLiteral("-I"),
                                     QStringLiteral("dummy"), QStringLiteral("--ignore-config"),
                                     QStringLiteral("--no-video")} +
                         out + QStringList{url});
    };
    // What our smaller network cache gains: the same player with libVLC's default 1000 ms.
    const QStringList tuned{QStringLiteral("--network-caching=1000")};

    // TAVIREL_BENCH_ONLY=cpu: only the CPU figures; =first: only first audio.
    const QString only = qEnvironmentVariable("TAVIREL_BENCH_ONLY");
    const bool cpuOnly = only == QLatin1String("cpu");
    for (const Stream& s : cpuOnly ? QList<Stream>{} : streams) {
        QList<double> ours, oursTuned, vlc, mpv;
        if (!s.http && !s.freshMmsh && sinceMmsh.elapsed() < 60000)
            QThread::msleep(quint64(60000 - sinceMmsh.elapsed()));
        // Each player meets the server as fresh as the row says: a new one before each.
        const auto runUrl = [&](QString* refUrl) {
            QString url = s.url;
            if (s.freshMmsh) {
                fresh.stop();
                if (!fresh.start(wma))
                    return QString();
                url = QStringLiteral("mmsh://127.0.0.1:%1%2").arg(fresh.port()).arg(fresh.path());
            }
            *refUrl = url; // mpv plays no ASX: the reference players get the stream itself
            if (!s.asx)
                return url;
            writeAsx(url);
            return asxUrl;
        };
        for (int i = 0; i <= runs; ++i) {
            QString refUrl;
            runUrl(&refUrl);
            const double v = firstByteMs(
                cvlc(refUrl, {QStringLiteral("--aout=afile"), "--audiofile-file=" + fifo,
                              QStringLiteral("--no-audiofile-wav")}),
                fifo, home);
            runUrl(&refUrl);
            const double m = firstByteMs(
                {QStringLiteral("mpv"), QStringLiteral("--no-config"), QStringLiteral("--no-video"),
                 QStringLiteral("--really-quiet"), QStringLiteral("--ao=pcm"),
                 "--ao-pcm-file=" + fifo, QStringLiteral("--ao-pcm-waveheader=no"), refUrl},
                fifo, home);
            const double o = ourFirstAudioMs(runUrl(&refUrl));
            const double t = ourFirstAudioMs(runUrl(&refUrl), tuned);
            if (i == 0)
                continue; // warm-up: all of them start from a warm file cache
            if (o >= 0)
                ours << o;
            if (t >= 0)
                oursTuned << t;
            if (v >= 0)
                vlc << v;
            if (m >= 0)
                mpv << m;
        }
        const QString what =
            QStringLiteral("Put → first audio, %1 (median of %2)").arg(s.name).arg(runs);
        if (s.http) {
            row(what, median(ours), median(vlc), QStringLiteral("cvlc"), QStringLiteral("ms"),
                QStringLiteral("≤ 0.4x cvlc"));
            row(what + QStringLiteral(", ours with libVLC's default 1000 ms cache"),
                median(oursTuned), median(vlc), QStringLiteral("cvlc"), QStringLiteral("ms"),
                QString());
            row(what, median(ours), median(mpv), QStringLiteral("mpv"), QStringLiteral("ms"),
                QString());
        } else {
            row(what, median(ours), median(mpv), QStringLiteral("mpv"), QStringLiteral("ms"),
                QStringLiteral("≤ 1.0x mpv"));
            row(what + QStringLiteral(", ours with libVLC's default 1000 ms cache"),
                median(oursTuned), median(mpv), QStringLiteral("mpv"), QStringLiteral("ms"),
                QString());
            row(what, median(ours), median(vlc), QStringLiteral("cvlc"), QStringLiteral("ms"),
                QString());
        }
    }

    for (const Stream& s : only == QLatin1String("first")
                               ? QList<Stream>{}
                               : QList<Stream>{streams.at(0), streams.at(2)}) {
        QList<double> ours, vlc, oursPlaying, vlcPlaying;
        for (int i = 0; i < cpuRuns; ++i) {
            const CpuTime o =
                cpuSeconds({QApplication::applicationFilePath(), QStringLiteral("--play"), s.url,
                            QString::number(playSeconds)},
                           home, playSeconds);
            // Stopped by SIGINT, which cvlc takes as "quit": its --run-time counts stream
            // time, which a live MMSH stream starts far from zero, and so ends it early.
            const CpuTime v =
                cpuSeconds(QStringList{QStringLiteral("timeout"), QStringLiteral("-s"),
                                       QStringLiteral("INT"), QString::number(playSeconds)} +
                               cvlc(s.url, {QStringLiteral("--aout=afile"),
                                            QStringLiteral("--audiofile-file=/dev/null")}),
                           home, playSeconds);
            for (auto [into, value] : {std::pair{&ours, o.whole},
                                       {&vlc, v.whole},
                                       {&oursPlaying, o.playing},
                                       {&vlcPlaying, v.playing}})
                if (value >= 0)
                    into->append(value);
        }
        const QString stream = s.http ? QStringLiteral("a 128 kbps MP3 stream (HTTP)")
                                      : QStringLiteral("a 64 kbps WMA-in-ASF stream (MMSH)");
        row(QStringLiteral("CPU time playing %1, whole run of %2 s with start-up (median of %3)")
                .arg(stream)
                .arg(playSeconds)
                .arg(cpuRuns),
            median(ours), median(vlc), QStringLiteral("cvlc"), QStringLiteral("s"),
            QStringLiteral("≤ 1.1x"));
        row(QStringLiteral("CPU time playing %1, from 10 s to %2 s (median of %3)")
                .arg(stream)
                .arg(playSeconds - 2)
                .arg(cpuRuns),
            median(oursPlaying), median(vlcPlaying), QStringLiteral("cvlc"), QStringLiteral("s"),
            QStringLiteral("≤ 1.1x"));
    }
    return 0;
}
