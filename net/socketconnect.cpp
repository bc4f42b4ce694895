/*
 * Looks the host up, then connects the socket to each returned address in turn until one succeeds,
 * emitting connected() or failed() once. onLookedUp() stores the addresses and calls tryNext(); a
 * socket error before TCP is up queues the next address. m_done guards every handler, and each
 * ending path disconnects this object from the socket so its later signals never arrive here.
 */
#include "net/socketconnect.h"

#include <QMetaObject>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

namespace tavirel::net {

SocketConnect::SocketConnect(QTcpSocket* socket, const QString& host, quint16 port, QObject* parent)
    : QObject(parent), m_socket(socket), m_host(host), m_port(port), m_lookup(this)
{
    auto* ssl = qobject_cast<QSslSocket*>(socket);
    // The socket's type decides: only a QSslSocket is connected encrypted and counts as done at
    // encrypted(), not at connected().
    m_tls = ssl != nullptr;
    socket->setProxy(QNetworkProxy::NoProxy);
    connect(socket, &QTcpSocket::connected, this, &SocketConnect::onSocketConnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &SocketConnect::onSocketError);
    if (ssl)
        connect(ssl, &QSslSocket::encrypted, this, &SocketConnect::finish);
    connect(&m_lookup, &HostLookup::finished, this, &SocketConnect::onLookedUp);
    m_lookup.lookUp(host);
}

SocketConnect::~SocketConnect()
{
    abort();
}

void SocketConnect::abort()
{
    if (m_done)
        return;
    m_done = true;
    m_lookup.abort();
    if (QTcpSocket* socket = m_socket) {
        socket->disconnect(this);
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    }
}

void SocketConnect::onLookedUp(const QList<QHostAddress>& addresses, HostLookup::Error error)
{
    if (m_done)
        return;
    if (error != HostLookup::Error::None || addresses.isEmpty()) {
        // However the lookup failed, the listener hears what a socket says of a name it
        // could not look up.
        abort();
        Q_EMIT failed(QAbstractSocket::HostNotFoundError);
        return;
    }
    m_addresses = addresses;
    m_next = 0;
    tryNext();
}

void SocketConnect::tryNext()
{
    QTcpSocket* socket = m_socket;
    if (m_done || !socket)
        return;
    // m_addresses is non-empty here: onLookedUp() rejects an empty list, and onSocketError()
    // queues this only while m_next < size.
    const QHostAddress address = m_addresses.at(m_next++);
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    if (m_tls)
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(address.toString(), m_port,
                                                                 m_host);
    else
        socket->connectToHost(address, m_port);
}

void SocketConnect::onSocketConnected()
{
    if (m_done)
        return;
    m_tcpUp = true;
    if (!m_tls)
        finish();
}

void SocketConnect::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_done)
        return;
    // With two addresses, the first refusing leaves m_next at 1, so the second is queued; if it
    // refuses too, m_next is 2 and its error is reported. Once TCP is up, a handshake error is
    // final.
    if (!m_tcpUp && m_next < m_addresses.size()) {
        // The next address, from the event loop: the socket is still inside its own
        // error handling here.
        QMetaObject::invokeMethod(this, &SocketConnect::tryNext, Qt::QueuedConnection);
        return;
    }
    m_done = true;
    m_lookup.abort();
    if (m_socket)
        m_socket->disconnect(this);
    Q_EMIT failed(error);
}

void SocketConnect::finish()
{
    if (m_done)
        return;
    m_done = true;
    if (m_socket)
        m_socket->disconnect(this);
    Q_EMIT connected();
}

} // namespace tavirel::net
