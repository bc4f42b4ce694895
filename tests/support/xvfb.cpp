#include "xvfb.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavirel::test {

namespace {

pid_t spawn(const QString& program, const QStringList& args)
{
    std::vector<QByteArray> storage;
    storage.push_back(program.toLocal8Bit());
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. A test that dies (a crash, a
        // timeout's kill) takes its display server and tray with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        // Helpers' chatter stays out of the test log.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void terminate(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        QThread::msleep(20);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace

Xvfb::~Xvfb()
{
    stop();
}

bool Xvfb::start(int width, int height, int dpi)
{
    // The server picks a display number no other server holds and writes it to a pipe
    // (-displayfd): it takes the number under its own lock, so two tests starting at once
    // cannot end up on one server (guessing a free number and waiting for its socket could
    // find another test's server there).
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        // The writing end stays open across the server's exec; ours is closed below.
        ::fcntl(fds[1], F_SETFD, 0);
        m_pid =
            spawn(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                   QStringLiteral("-dpi"), QString::number(dpi), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-noreset")});
        ::close(fds[1]);
        if (m_pid <= 0) {
            ::close(fds[0]);
            return false;
        }
        // The number and a newline, once the server listens; nothing if it ends first.
        QByteArray number;
        pollfd pfd{fds[0], POLLIN, 0};
        for (int waited = 0; waited < 30000 && !number.endsWith('\n');) {
            const int ready = ::poll(&pfd, 1, 100);
            waited += 100;
            if (ready <= 0)
                continue;
            char buffer[16];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break; // the server ended without a display
            number.append(buffer, n);
        }
        ::close(fds[0]);
        bool ok = false;
        const int n = number.trimmed().toInt(&ok);
        if (ok && number.endsWith('\n')) {
            m_display = QStringLiteral(":%1").arg(n);
            qputenv("DISPLAY", m_display.toLocal8Bit());
            return true;
        }
        terminate(m_pid);
    }
    return false;
}

void Xvfb::stop()
{
    terminate(m_pid);
}

Background::~Background()
{
    stop();
}

bool Background::start(const QString& program, const QStringList& args)
{
    stop();
    m_pid = spawn(program, args);
    return m_pid > 0;
}

void Background::stop()
{
    terminate(m_pid);
}

bool Background::running()
{
    if (m_pid <= 0)
        return false;
    if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

SessionBus::~SessionBus()
{
    stop();
}

bool SessionBus::start()
{
    stop();
    char pattern[] = "/tmp/tavirel-bus-XXXXXX";
    if (!::mkdtemp(pattern))
        return false;
    m_dir = QString::fromLocal8Bit(pattern);
    const QString socket = m_dir + QStringLiteral("/bus");
    const QString address = QStringLiteral("unix:path=") + socket;
    if (!m_daemon.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--nopidfile"), QStringLiteral("--address=") + address}))
        return false;
    for (int i = 0; i < 250; ++i) {
        if (QFileInfo::exists(socket)) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
            return true;
        }
        if (!m_daemon.running())
            return false;
        QThread::msleep(20);
    }
    return false;
}

void SessionBus::stop()
{
    m_daemon.stop();
    if (!m_dir.isEmpty()) {
        ::unlink(QString(m_dir + QStringLiteral("/bus")).toLocal8Bit().constData());
        ::rmdir(m_dir.toLocal8Bit().constData());
        m_dir.clear();
    }
}

bool ensureSessionBus(SessionBus& bus)
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    return bus.start();
}

} // namespace tavirel::test
