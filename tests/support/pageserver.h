#pragma once
// A small HTTP/1.0 server on 127.0.0.1 for tests: fixed answers by path, an optional delay
// before answering, and a log of every request line it received.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

namespace tavirel::test {

class PageServer : public QObject
{
    Q_OBJECT
public:
    struct Page
    {
        QByteArray body;
        QByteArray contentType = "text/html; charset=utf-8";
        int status = 200;
        int delayMs = 0;         // the answer is held back this long
        QByteArray extraHeaders; // raw "Name: value\r\n" lines
        // The Cache-Control header's value; empty: none (a browser may keep the page).
        QByteArray cacheControl = "no-store";
    };

    explicit PageServer(QObject* parent = nullptr);
    bool listen(); // 127.0.0.1, a free port
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path) const;

    // path is matched against the request target without query.
    void setPage(const QString& path, const Page& page);
    // Request targets (path and query, as sent) in arrival order.
    QStringList requests() const { return m_requests; }
    int requestCount(const QString& path) const;

Q_SIGNALS:
    void requestReceived(const QString& target);

private:
    void onConnection();

    QTcpServer m_server;
    QHash<QString, Page> m_pages;
    QStringList m_requests;
};

} // namespace tavirel::test
