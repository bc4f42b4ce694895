#pragma once
// Connects a socket to a host by name: the name looked up with a HostLookup (c-ares, on
// this thread's event loop, called off with the connection), then the addresses tried in
// the order the lookup gave them until one accepts, as QAbstractSocket does with a name.
// A QSslSocket is connected encrypted with the host's name as the peer name, so the server
// name sent in the handshake and the certificate check use the name, not the address.
//
//     auto* attempt = new net::SocketConnect(socket, url.host(), port, this);
//     connect(attempt, &net::SocketConnect::connected, ...);   // plain: connected;
//     connect(attempt, &net::SocketConnect::failed, ...);      // TLS: encrypted as well
//
// While the attempt runs it reports the socket's errors itself (an address that refuses is
// not the end when another follows); its owner listens to the socket's errorOccurred only
// after connected(). Signals come from the event loop, never from inside the constructor.
// The socket connects directly, never through a proxy (the name is looked up here).

#include "net/hostlookup.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpSocket;

namespace tavirel::net {

class SocketConnect : public QObject
{
    Q_OBJECT
public:
    // Starts at once. `socket`: unconnected, on this thread, not owned.
    SocketConnect(QTcpSocket* socket, const QString& host, quint16 port, QObject* parent = nullptr);
    // Calls the attempt off (see abort()).
    ~SocketConnect() override;

    // Calls the attempt off: the lookup ends, a connection being made is aborted; no
    // signal follows. Nothing happens once connected() or failed() came.
    void abort();

    QString host() const { return m_host; }
    // The addresses the lookup gave, once it did.
    QList<QHostAddress> addresses() const { return m_addresses; }

Q_SIGNALS:
    // The socket is connected (a QSslSocket: and encrypted). The attempt is over.
    void connected();
    // HostNotFoundError when the name did not resolve; else the socket's last error
    // (the last address's, or the handshake's). The attempt is over.
    void failed(QAbstractSocket::SocketError error);

private:
    void onLookedUp(const QList<QHostAddress>& addresses, HostLookup::Error error);
    void tryNext();
    void onSocketConnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void finish();

    QPointer<QTcpSocket> m_socket;
    QString m_host;
    quint16 m_port = 0;
    bool m_tls = false;
    HostLookup m_lookup;
    QList<QHostAddress> m_addresses;
    qsizetype m_next = 0;
    bool m_tcpUp = false;
    bool m_done = false;
};

} // namespace tavirel::net
