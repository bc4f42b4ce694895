#pragma once
// A private D-Bus session bus for desktop tests, so that nothing of the developer's own
// desktop (a tray watcher, an autolaunched bus) takes part. Start it before the
// QApplication exists: Qt reads DBUS_SESSION_BUS_ADDRESS once.

#include "xvfb.h"

#include <QString>
#include <QTemporaryDir>

namespace tavirel::test {

class SessionBus
{
public:
    SessionBus() = default;
    ~SessionBus() { stop(); }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Starts dbus-daemon on a socket in a fresh temporary folder and exports
    // DBUS_SESSION_BUS_ADDRESS. False if it did not come up within 10 s.
    bool start();
    void stop();
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    Background m_daemon;
    QString m_address;
};

} // namespace tavirel::test
