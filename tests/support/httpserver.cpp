/*
 * Serves each loopback connection from its own Connection record. onConnection registers the
 * socket and wires its signals, and onReadable collects bytes until the head ends and logs the
 * target. answer then picks a route or sends a 404, send writes the head and any fixed body, and
 * pump keeps Sized and Endless bodies flowing each time the socket reports written bytes. Routes,
 * the request log and the streamed-byte total are shared by all connections; a connection leaves
 * the map when its peer disconnects or the server is destroyed.
 */
#include "httpserver.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace tavirel::test {

namespace {

// Phrases for the statuses the tests use; any other code goes out as, e.g., "HTTP/1.0 500 Status".
const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// Filler written per step of a Sized body: a size of 40000 goes out as 16384, 16384 and 7232
// bytes.
constexpr qint64 kChunk = 16 * 1024;
// Keeps the server from queueing more than this much for a client that reads slowly.
constexpr qint64 kMaxQueued = 64 * 1024;

} // namespace

HttpAnswer HttpAnswer::fixed(QByteArray contentType, QByteArray body, int status)
{
    HttpAnswer a;
    a.status = status;
    a.contentType = std::move(contentType);
    a.body = std::move(body);
    return a;
}

HttpAnswer HttpAnswer::page(QByteArray body, QByteArray contentType)
{
    HttpAnswer a = fixed(std::move(contentType), std::move(body));
    a.headers.append({QByteArray("Cache-Control"), QByteArray("no-store")});
    return a;
}

HttpAnswer HttpAnswer::redirect(const QString& location, int status)
{
    // Has no body; as kind Fixed it still gets "Content-Length: 0" and the connection closes after
    // the head.
    HttpAnswer a;
    a.status = status;
    a.contentType = "text/plain";
    a.headers.append({"Location", location.toUtf8()});
    return a;
}

HttpAnswer HttpAnswer::silent()
{
    HttpAnswer a;
    a.kind = Kind::Silent;
    return a;
}

HttpAnswer HttpAnswer::endless(QByteArray contentType, QByteArray chunk)
{
    HttpAnswer a;
    a.kind = Kind::Endless;
    a.contentType = std::move(contentType);
    a.body = std::move(chunk);
    return a;
}

HttpAnswer HttpAnswer::sized(QByteArray contentType, qint64 size)
{
    HttpAnswer a;
    a.kind = Kind::Sized;
    a.contentType = std::move(contentType);
    a.size = size;
    return a;
}

HttpAnswer HttpAnswer::hangup()
{
    HttpAnswer a;
    a.kind = Kind::Hangup;
    return a;
}

HttpAnswer HttpAnswer::icy(QByteArray contentType, QByteArray chunk)
{
    // Streams exactly like endless; only the first line of the head differs.
    HttpAnswer a = endless(std::move(contentType), std::move(chunk));
    a.statusLine = "ICY 200 OK";
    return a;
}

HttpServer::HttpServer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onConnection);
}

HttpServer::~HttpServer()
{
    auto& open = m_connections;
    // Signals are cut before the abort so the disconnected handler cannot remove entries from the
    // map while this loop walks it.
    for (auto it = open.begin(); it != open.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        it.key()->deleteLater();
    }
    open.clear();
    m_server.close();
}

bool HttpServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 HttpServer::port() const
{
    return m_server.serverPort();
}

QString HttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void HttpServer::route(const QString& path, HttpAnswer answer)
{
    m_routes.insert(path, std::move(answer));
}

int HttpServer::requestCount(const QString& path) const
{
    int n = 0;
    // Compares the target up to its first '?', so "/a?x=1" and "/a" both count for "/a".
    for (const QString& r : m_requests)
        n += r.section(u'?', 0, 0) == path ? 1 : 0;
    return n;
}

int HttpServer::openConnections() const
{
    return int(m_connections.size());
}

void HttpServer::onConnection()
{
    // Drains every pending socket, since one newConnection signal may stand for several.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_connections.insert(socket, Connection{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // Each write the client drains lets pump top the queue up again; this is what keeps Sized
        // and Endless bodies moving.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpServer::onReadable(QTcpSocket* socket)
{
    Connection& c = m_connections[socket];
    c.request += socket->readAll();
    // Only the first complete head on a connection is answered; later bytes pile up in request and
    // are ignored.
    if (c.answered || !c.request.contains("\r\n\r\n"))
        return;
    c.answered = true;
    const QList<QByteArray> requestLine = c.request.left(c.request.indexOf("\r\n")).split(' ');
    // The target is the request line's second word; a malformed line logs an empty target.
    const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
    m_requests.append(path);
    Q_EMIT requestReceived(path);
    answer(socket, path);
}

void HttpServer::answer(QTcpSocket* socket, const QString& path)
{
    Connection& c = m_connections[socket];
    QString routePath = path;
    // An exact match, query included, wins; otherwise the part before '?' is tried, so a route
    // "/a" answers "/a?x=1".
    if (!m_routes.contains(routePath))
        routePath = path.left(path.indexOf(u'?'));
    if (!m_routes.contains(routePath)) {
        socket->write("HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n"
                      "Content-Length: 9\r\nConnection: close\r\n\r\nnot found");
        socket->disconnectFromHost();
        return;
    }
    // Copied into the connection, so later route() calls do not change an answer already chosen.
    c.answer = m_routes.value(routePath);
    if (c.answer.delayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        // The socket may be gone when the timer fires; the QPointer and the map check keep send
        // from touching it then.
        QTimer::singleShot(c.answer.delayMs, Qt::PreciseTimer, this, [this, guard] {
            if (guard && m_connections.contains(guard))
                send(guard);
        });
        return;
    }
    send(socket);
}

void HttpServer::send(QTcpSocket* socket)
{
    Connection& c = m_connections[socket];
    // Silent leaves the socket open and unanswered until the client gives up.
    if (c.answer.kind == HttpAnswer::Kind::Silent)
        return;
    if (c.answer.kind == HttpAnswer::Kind::Hangup) {
        socket->disconnectFromHost();
        return;
    }

    QByteArray head = c.answer.statusLine.isEmpty()
                          ? "HTTP/1.0 " + QByteArray::number(c.answer.status) + ' ' +
                                reasonPhrase(c.answer.status)
                          : c.answer.statusLine;
    head += "\r\n";
    if (!c.answer.contentType.isEmpty())
        head += "Content-Type: " + c.answer.contentType + "\r\n";
    for (const auto& [name, value] : std::as_const(c.answer.headers))
        head += name + ": " + value + "\r\n";
    // Only Fixed and Sized announce a length; Endless and ICY answers end only when the connection
    // does.
    if (c.answer.kind == HttpAnswer::Kind::Fixed)
        head += "Content-Length: " + QByteArray::number(c.answer.body.size()) + "\r\n";
    else if (c.answer.kind == HttpAnswer::Kind::Sized)
        head += "Content-Length: " + QByteArray::number(c.answer.size) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // With noHead the head is built but never written, so the body starts the stream.
    if (!c.answer.noHead)
        socket->write(head);
    if (c.answer.kind == HttpAnswer::Kind::Fixed) {
        socket->write(c.answer.body);
        // disconnectFromHost closes only after the queued bytes have been written.
        socket->disconnectFromHost();
        return;
    }
    pump(socket);
}

void HttpServer::pump(QTcpSocket* socket)
{
    auto& open = m_connections;
    if (!open.contains(socket))
        return;
    Connection& c = open[socket];
    // bytesWritten calls this for every kind and even before an answer was chosen; only Endless
    // and Sized go on.
    if (!c.answered || c.answer.kind == HttpAnswer::Kind::Fixed ||
        c.answer.kind == HttpAnswer::Kind::Silent || c.answer.kind == HttpAnswer::Kind::Hangup)
        return;
    // Writes until 64 KiB wait in the socket, so a slow reader keeps memory bounded and each
    // bytesWritten refills it.
    while (socket->bytesToWrite() < kMaxQueued) {
        if (c.answer.kind == HttpAnswer::Kind::Endless) {
            // An empty chunk would never fill the queue, so the loop stops instead.
            if (c.answer.body.isEmpty())
                return;
            socket->write(c.answer.body);
            m_streamed += c.answer.body.size();
            continue;
        }
        const qint64 left = c.answer.size - c.written;
        // Once all size bytes are queued, the connection closes after they are sent.
        if (left <= 0) {
            socket->disconnectFromHost();
            return;
        }
        const qint64 n = std::min(left, kChunk);
        socket->write(QByteArray(n, 'a'));
        c.written += n;
        m_streamed += n;
    }
}

} // namespace tavirel::test
