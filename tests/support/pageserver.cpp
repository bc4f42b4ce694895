/*
 * Answers each request from a map of pages keyed by path without query. It builds one reply per
 * request with status, type, length, optional Cache-Control and extra headers, and writes it at
 * once or after the page's delay. Every request goes into one log in arrival order and is
 * announced by requestReceived.
 */
#include "pageserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace tavirel::test {

PageServer::PageServer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &PageServer::onConnection);
}

bool PageServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString PageServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void PageServer::setPage(const QString& path, const Page& page)
{
    m_pages.insert(path, page);
}

int PageServer::requestCount(const QString& path) const
{
    int n = 0;
    for (const QString& r : m_requests) {
        // Counts targets whose part before '?' equals path.
        if (r.section(QLatin1Char('?'), 0, 0) == path)
            ++n;
    }
    return n;
}

void PageServer::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Parented to the server, so open sockets are deleted with it.
        socket->setParent(this);
        // Per-connection buffer shared with the lambda; it is cleared after a full head, so a
        // further request on the same connection is answered too.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n") || buffer->isEmpty())
                return;
            const QByteArray requestLine = buffer->left(buffer->indexOf("\r\n"));
            buffer->clear();
            const QList<QByteArray> parts = requestLine.split(' ');
            const QString target = parts.size() >= 2 ? QString::fromLatin1(parts[1]) : QString();
            m_requests.append(target);
            Q_EMIT requestReceived(target);
            const QString path = target.section(QLatin1Char('?'), 0, 0);
            Page page;
            if (m_pages.contains(path)) {
                page = m_pages.value(path);
            } else {
                // Unknown paths get a 404 page; any status but 200 is sent with the phrase
                // "Error".
                page.status = 404;
                page.body = "<html><body>not found</body></html>";
            }
            QByteArray reply = "HTTP/1.0 " + QByteArray::number(page.status) +
                               (page.status == 200 ? " OK" : " Error") + "\r\n";
            reply += "Content-Type: " + page.contentType + "\r\n";
            reply += "Content-Length: " + QByteArray::number(page.body.size()) + "\r\n";
            if (!page.cacheControl.isEmpty())
                reply += "Cache-Control: " + page.cacheControl + "\r\n";
            reply += page.extraHeaders;
            reply += "Connection: close\r\n\r\n";
            reply += page.body;
            // The reply checks the guard because the client may have disconnected and the socket
            // been deleted in the meantime.
            QPointer<QTcpSocket> guard(socket);
            auto send = [guard, reply] {
                if (!guard)
                    return;
                guard->write(reply);
                guard->disconnectFromHost();
            };
            // The timer's context is the socket, so deleting the socket also drops the pending
            // reply.
            if (page.delayMs > 0)
                QTimer::singleShot(page.delayMs, Qt::PreciseTimer, socket, send); // never early
            else
                send();
        });
    }
}

} // namespace tavirel::test
