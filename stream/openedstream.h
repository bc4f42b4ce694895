#pragma once
// An answer already under way, handed from the resolver's first request to the stream
// reader: the station is asked once, and the connection that showed a stream goes on to
// carry it.
//
// The socket has no parent and no one listening to it (what keeps arriving waits in its
// buffer, which is bounded); once handed out by the resolver it lives on the reader's
// network thread. Whoever drops the last reference without taking the socket hangs up.

#include <QByteArray>
#include <QPointer>
#include <QUrl>

class QTcpSocket;

namespace tavirel {

struct OpenedStream
{
    OpenedStream() = default;
    OpenedStream(const OpenedStream&) = delete;
    OpenedStream& operator=(const OpenedStream&) = delete;
    ~OpenedStream();

    // The socket, now the caller's (on the network thread); null once taken or when the
    // socket is gone.
    QTcpSocket* takeSocket();

    QUrl url;            // where the answer came from, after redirects
    QByteArray received; // every byte read off the socket so far: the head, then the body
    QPointer<QTcpSocket> socket;
};

} // namespace tavirel
