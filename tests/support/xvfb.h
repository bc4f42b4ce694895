#pragma once
// A private X server for desktop tests. Started before the QApplication exists, so that
// the test's own Qt connects to it; stopped (and reaped) when the object goes.

#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace tavirel::test {

class Xvfb
{
public:
    Xvfb() = default;
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Starts Xvfb on a free display and exports DISPLAY. Screen size in pixels, depth 24.
    bool start(int width = 1024, int height = 768, int dpi = 96);
    void stop();
    QString display() const { return m_display; }

private:
    pid_t m_pid = -1;
    QString m_display;
};

// Runs a program in the background with the given arguments; killed and reaped by
// stop() or the destructor. For tray hosts and similar helpers of desktop tests.
class Background
{
public:
    Background() = default;
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool start(const QString& program, const QStringList& args);
    void stop();
    bool running();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A private D-Bus session bus, as a desktop session has one. Without it, the first D-Bus
// call of Qt on an X display auto-launches a bus daemon that outlives the test and writes
// below $HOME. start() exports DBUS_SESSION_BUS_ADDRESS; the daemon goes with the object.
class SessionBus
{
public:
    SessionBus() = default;
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    bool start();
    void stop();

private:
    Background m_daemon;
    QString m_dir;
};

// For a desktop test's main(): a private bus unless the environment names one already.
bool ensureSessionBus(SessionBus& bus);

} // namespace tavirel::test
