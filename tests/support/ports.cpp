/*
 * Finds a loopback port the system considers free, then closes it so nothing listens.
 */
#include "ports.h"

#include <QHostAddress>
#include <QTcpServer>

namespace tavirel::test {

quint16 refusedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

} // namespace tavirel::test
