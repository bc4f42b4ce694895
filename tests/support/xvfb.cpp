#include "xvfb.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
    // A display number that no other server holds: derived from our pid, then probed.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int n = 100 + (int(::getpid()) + attempt * 7) % 800;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(n);
        if (QFileInfo::exists(socket) || QFileInfo::exists(lock))
            continue;
        const QString display = QStringLiteral(":%1").arg(n);
        m_pid = spawn(QStringLiteral("Xvfb"),
                      {display, QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("-dpi"),
                       QString::number(dpi), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       QStringLiteral("-noreset")});
        if (m_pid <= 0)
            return false;
        for (int i = 0; i < 250; ++i) {
            if (QFileInfo::exists(socket)) {
                m_display = display;
                qputenv("DISPLAY", display.toLocal8Bit());
                return true;
            }
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break; // lost a race for this display; try the next one
            }
            QThread::msleep(20);
        }
        if (m_pid > 0)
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
