/*
 * Runs outside programs as servers for tests and captures what the player plays. toneFile renders
 * and caches sine files with ffmpeg. ScriptServer runs the Python stream server in a given mode
 * and learns its port and what it saw from lines on its standard output. MmshServer streams a file
 * through cvlc's MMSH output, dropping root through setpriv and passing raw ASF title bytes
 * through sh. PcmCapture installs callbacks into a player::PcmTap that fill a ring of samples and
 * record volume, which the test then checks for a tone.
 */
#include "streamservers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tavirel::test {

namespace {

// A test that dies (a crash, a timeout's kill) takes its servers with it.
void dieWithParent(QProcess& p)
{
    // The modifier runs in the child between fork and exec, so the signal is set on the server
    // process itself.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

QString scriptPath()
{
    // The script is read from the source tree, whose path is fixed at build time.
    return QStringLiteral(TAVIREL_SOURCE_DIR "/tests/support/streamserver.py");
}

QTemporaryDir& toneDir()
{
    // One folder holds every tone of the run; it is removed when the static is destroyed.
    static QTemporaryDir dir;
    return dir;
}

} // namespace

QString toneFile(const QString& ext, int frequency)
{
    // The mutex makes concurrent calls render each file only once: ("ogg", 440) becomes
    // tone440.ogg under the key "ogg440", and later calls return that path.
    static QMutex mutex;
    static QHash<QString, QString> made;
    QMutexLocker lock(&mutex);
    const QString key = ext + QString::number(frequency);
    if (made.contains(key))
        return made.value(key);
    // An empty string means no file; callers get the same when ffmpeg fails.
    if (!toneDir().isValid())
        return {};
    // Readable by the unprivileged user that runs the MMSH server.
    QFile::setPermissions(toneDir().path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther);
    const QString out = toneDir().filePath(QStringLiteral("tone%1.%2").arg(frequency).arg(ext));
    QStringList codec;
    // mp3 and ogg get their own codecs; any other extension is encoded with wmav2.
    if (ext == QLatin1String("mp3"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                 QStringLiteral("128k")};
    else if (ext == QLatin1String("ogg"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"),
                 QStringLiteral("3")};
    else
        codec = {QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-b:a"),
                 QStringLiteral("64k")};
    QProcess ff;
    // Renders 60 s of stereo sine at 44100 Hz; -y overwrites and -nostdin keeps ffmpeg off the
    // test's input.
    ff.start(QStringLiteral("ffmpeg"),
             QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                         QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=%1:duration=60").arg(frequency),
                         QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"),
                         QStringLiteral("44100")} +
                 codec + QStringList{out});
    // A failure is not cached, so the next call tries again.
    if (!ff.waitForFinished(60000) || ff.exitCode() != 0) {
        qWarning("ffmpeg failed: %s", ff.readAllStandardError().constData());
        return {};
    }
    QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    made.insert(key, out);
    return out;
}

// --- ScriptServer -----------------------------------------------------------------------

ScriptServer::ScriptServer(QObject* parent) : QObject(parent)
{
    connect(&m_proc, &QProcess::readyReadStandardOutput, this, &ScriptServer::readOutput);
}

ScriptServer::~ScriptServer()
{
    stop();
}

bool ScriptServer::start(const QString& mode, const QStringList& extraArgs, const QString& host,
                         quint16 port)
{
    m_host = host;
    dieWithParent(m_proc);
    // Standard error stays separate so it can be quoted if no port is ever reported.
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    m_proc.setReadChannel(QProcess::StandardOutput);
    // -u makes the script's output unbuffered, so the LISTEN line arrives at once.
    m_proc.start(QStringLiteral("python3"),
                 QStringList{QStringLiteral("-u"), scriptPath(), QStringLiteral("--mode"), mode,
                             QStringLiteral("--host"), host, QStringLiteral("--port"),
                             QString::number(port)} +
                     extraArgs);
    if (!m_proc.waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(15000);
    // Blocks without an event loop, reading output until a LISTEN line sets the port, the script
    // exits or 15 s pass.
    while (m_port == 0 && !deadline.hasExpired() && m_proc.state() == QProcess::Running) {
        m_proc.waitForReadyRead(200);
        readOutput();
    }
    if (m_port == 0)
        qWarning("stream server did not start: %s", m_proc.readAllStandardError().constData());
    return m_port != 0;
}

void ScriptServer::stop()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.closeWriteChannel(); // the script ends when its stdin closes
        // If the script does not end within 3 s of its stdin closing, it is killed.
        if (!m_proc.waitForFinished(3000)) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }
}

void ScriptServer::readOutput()
{
    m_buffer += m_proc.readAllStandardOutput();
    int nl;
    // Handles whole lines only; a partial line waits in m_buffer for the next read.
    while ((nl = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(nl);
        m_buffer.remove(0, nl + 1);
        if (line.startsWith("LISTEN "))
            m_port = quint16(line.mid(7).toUInt());
        else if (line.startsWith("DNS "))
            m_requests << QString::fromLatin1(line.mid(4));
        else if (line.startsWith("REQ ")) {
            const int sp = line.indexOf(' ', 4);
            m_requests << QString::fromLatin1(line.mid(sp + 1));
        } else if (line.startsWith("PRAGMA ")) {
            m_streamSelections << QString::fromLatin1(line.mid(7));
        } else if (line.startsWith("NONHTTP")) {
            ++m_nonHttp;
        } else if (line.startsWith("DOWN ") || line.startsWith("UP ")) {
            // The count is taken directly as a steady_clock time point: "DOWN 5000000000" becomes
            // 5 s after that clock's epoch.
            const std::chrono::nanoseconds ns(line.mid(line.indexOf(' ') + 1).toLongLong());
            const std::chrono::steady_clock::time_point at(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(ns));
            (line.startsWith("DOWN ") ? m_cuts : m_returns).append(at);
        }
    }
}

QString ScriptServer::url(const QString& scheme, const QString& pathAndQuery) const
{
    return QStringLiteral("%1://%2:%3%4").arg(scheme, m_host).arg(m_port).arg(pathAndQuery);
}

QStringList ScriptServer::streamSelections()
{
    // Each accessor reads pending output first, so results are current even if no event loop ran
    // since the script wrote.
    readOutput();
    return m_streamSelections;
}

QStringList ScriptServer::requests()
{
    readOutput();
    return m_requests;
}

int ScriptServer::nonHttpConnections()
{
    readOutput();
    return m_nonHttp;
}

QList<std::chrono::steady_clock::time_point> ScriptServer::cuts()
{
    readOutput();
    return m_cuts;
}

QList<std::chrono::steady_clock::time_point> ScriptServer::returns()
{
    readOutput();
    return m_returns;
}

bool ScriptServer::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // qWait runs the event loop, so output also arrives through readyRead while waiting.
    while (requests().size() < count && !deadline.hasExpired())
        QTest::qWait(50);
    return requests().size() >= count;
}

// --- MmshServer ---------------------------------------------------------------------------

MmshServer::~MmshServer()
{
    stop();
}

bool MmshServer::start(const QString& wmaFile, const QByteArray& titleBytes)
{
    // Takes a port that nothing listens on yet, for cvlc to bind.
    m_port = refusedPort();
    const QString sout =
        QStringLiteral("#std{access=mmsh,mux=asfh,dst=127.0.0.1:%1%2}").arg(m_port).arg(path());
    QStringList vlcArgs{QStringLiteral("-I"),
                        QStringLiteral("dummy"),
                        QStringLiteral("--no-video"),
                        QStringLiteral("--loop"),
                        QStringLiteral("--ignore-config"),
                        wmaFile,
                        QStringLiteral("--sout"),
                        sout,
                        QStringLiteral("--sout-keep")};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    dieWithParent(m_proc);
    QString program = QStringLiteral("cvlc");
    QStringList args = vlcArgs;
    if (::geteuid() == 0) {
        // VLC's front end refuses to run as root. Changing the user clears the parent-death
        // signal, so setpriv sets it again.
        env.insert(QStringLiteral("HOME"), QDir::tempPath());
        // Runs cvlc under another user and group with no supplementary groups; HOME points at the
        // temporary folder for it.
        args = QStringList{QStringLiteral("--reuid=65534"),  QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups"), QStringLiteral("--pdeathsig"),
                           QStringLiteral("TERM"),           program} +
               vlcArgs;
        program = QStringLiteral("setpriv");
    }
    if (!titleBytes.isEmpty()) {
        // Arguments go out as UTF-8, and the bytes may be none: the shell's printf makes
        // them from octal escapes, then becomes the program.
        QString escaped;
        // Each byte becomes a three-digit octal escape, e.g. 0xE9 gives \351, so bytes that are
        // not UTF-8 survive the trip through the environment.
        for (const char byte : titleBytes)
            escaped += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
        env.insert(QStringLiteral("TAVIREL_ASF_TITLE"), escaped);
        // The command becomes sh -c '<script>' sh <program> <args>: "$@" holds program and args,
        // and the title argument goes last.
        args = QStringList{QStringLiteral("-c"),
                           QStringLiteral("exec \"$@\" \"--sout-asf-title=$(printf "
                                          "\"$TAVIREL_ASF_TITLE\")\""),
                           QStringLiteral("sh"), program} +
               args;
        program = QStringLiteral("sh");
    }
    m_proc.setProcessEnvironment(env);
    m_proc.start(program, args);
    if (!m_proc.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start cvlc");
        return false;
    }
    // Ready once the stream output hands out the stream's ASF header: until it has one,
    // it answers "200 OK" with an empty body, and a player gives up ("header size == 0").
    QDeadlineTimer deadline(15000);
    // Each try opens a new connection with an MMSH client's request; a reply whose body starts
    // with "$H" and runs past 12 bytes counts as ready.
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
        if (probe.waitForConnected(300)) {
            probe.write("GET " + path().toLatin1() +
                        " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: NSPlayer/4.1.0.3856\r\n"
                        "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,"
                        "request-context=1,max-duration=0\r\n\r\n");
            QByteArray answer;
            QDeadlineTimer readDeadline(1000);
            // Reads for up to 1 s or 4096 bytes, or until the server closes.
            while (!readDeadline.hasExpired() && answer.size() < 4096 &&
                   probe.state() == QAbstractSocket::ConnectedState) {
                if (probe.waitForReadyRead(100))
                    answer += probe.readAll();
            }
            answer += probe.readAll();
            const int body = answer.indexOf("\r\n\r\n");
            if (body >= 0 && answer.mid(body + 4, 2) == "$H" && answer.size() > body + 16)
                return true;
        }
        // A server that exited stops the wait early; the last 2000 bytes of its error output go
        // into m_error.
        if (m_proc.state() != QProcess::Running)
            break;
        QTest::qWait(100);
    }
    m_error = QStringLiteral("MMSH server did not come up: ") +
              QString::fromLocal8Bit(m_proc.readAllStandardError().right(2000));
    stop();
    return false;
}

void MmshServer::stop()
{
    if (m_proc.state() != QProcess::NotRunning) {
        // terminate sends SIGTERM; after 3 s the process is killed.
        m_proc.terminate();
        if (!m_proc.waitForFinished(3000)) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }
}

// --- PcmCapture ---------------------------------------------------------------------------

PcmCapture::PcmCapture()
    : m_shared(std::make_shared<Shared>()), m_frames(std::make_shared<std::atomic<qint64>>(0)),
      m_tap(std::make_shared<player::PcmTap>())
{
    m_shared->ring.assign(RingSize, 0);
    // The callbacks hold their own shared pointers, so what they touch stays alive as long as the
    // tap does.
    auto shared = m_shared;
    auto frames = m_frames;
    // Keeps only the first channel of each frame, overwriting the oldest sample once RingSize are
    // stored, and counts frames.
    m_tap->samples = [shared, frames](const int16_t* s, unsigned n) {
        std::lock_guard lock(shared->mutex);
        for (unsigned i = 0; i < n; ++i) {
            shared->ring[shared->head] = s[i * player::PcmTap::Channels];
            shared->head = (shared->head + 1) % RingSize;
        }
        frames->fetch_add(n);
    };
    m_tap->volume = [shared](float v, bool mute) {
        std::lock_guard lock(shared->mutex);
        shared->volume = v;
        shared->mute = mute;
    };
}

std::vector<int16_t> PcmCapture::window() const
{
    // head points at the oldest sample, so the copy runs oldest first.
    std::lock_guard lock(m_shared->mutex);
    std::vector<int16_t> w(RingSize);
    for (size_t i = 0; i < RingSize; ++i)
        w[i] = m_shared->ring[(m_shared->head + i) % RingSize];
    return w;
}

double PcmCapture::toneShare(double hz) const
{
    const std::vector<int16_t> w = window();
    const double n = double(w.size());
    // Goertzel at hz over the window, against the window's total power.
    const double k = 2.0 * std::cos(2.0 * M_PI * hz / player::PcmTap::Rate);
    double s1 = 0, s2 = 0, energy = 0;
    for (int16_t x : w) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(x) * x;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    // An all-zero window, as after reset, gives 0 instead of a division by zero.
    if (energy <= 0)
        return 0;
    // Normalised so that a pure sine at hz filling the window gives about 1 (power ≈ n²A²/4,
    // energy ≈ nA²/2), and silence or other frequencies give near 0.
    return power / (n / 2.0 * energy);
}

double PcmCapture::rms() const
{
    const std::vector<int16_t> w = window();
    double e = 0;
    for (int16_t x : w)
        e += double(x) * x;
    return std::sqrt(e / double(w.size()));
}

bool PcmCapture::waitForTone(double hz, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The window must be both loud enough (RMS above 500, as from a sine of amplitude above
        // about 707) and mostly at hz.
        if (rms() > 500 && toneShare(hz) > 0.5)
            return true;
        QTest::qWait(50);
    }
    return false;
}

float PcmCapture::lastVolume() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->volume;
}

bool PcmCapture::lastMute() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->mute;
}

void PcmCapture::reset()
{
    std::lock_guard lock(m_shared->mutex);
    std::fill(m_shared->ring.begin(), m_shared->ring.end(), int16_t(0));
    // -1 marks that no volume has been reported since the reset.
    m_shared->volume = -1;
    m_shared->mute = false;
    m_frames->store(0);
}

} // namespace tavirel::test
