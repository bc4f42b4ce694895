/*
 * Runs a private dbus-daemon on a socket inside a temporary folder and exports its address once
 * the socket file appears.
 */
#include "sessionbus.h"

#include <QFileInfo>
#include <QThread>

namespace tavirel::test {

bool SessionBus::start()
{
    if (!m_dir.isValid())
        return false;
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    m_address = QStringLiteral("unix:path=") + socket;
    if (!m_daemon.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--nopidfile"), QStringLiteral("--address=") + m_address}))
        return false;
    // 500 tries of 20 ms give the 10 s limit; a daemon that exits early fails at once, and the
    // address is exported only on success.
    for (int i = 0; i < 500; ++i) {
        if (QFileInfo::exists(socket)) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLocal8Bit());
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
}

} // namespace tavirel::test
