#pragma once
// The small HTTP/1.0 server on 127.0.0.1 of the tests: fixed answers per path (pages,
// playlists, statuses, redirects, optionally held back), plus the misbehaving servers radio
// stations are made of (silent, endless, huge). Lives on the thread that creates it; serves
// from that thread's event loop. Closes every connection when destroyed.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

namespace tavirel::test {

struct HttpAnswer
{
    enum class Kind
    {
        Fixed,   // status, headers and body, then the connection closes
        Silent,  // accepts the connection, reads the request and never answers
        Endless, // headers, then `body` again and again until the client goes away
        Sized,   // headers, then `size` bytes of filler, written as the client reads
        Hangup,  // reads the request and closes the connection without a word
    };
    Kind kind = Kind::Fixed;
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    qint64 size = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray statusLine; // replaces "HTTP/1.0 <status> <phrase>", e.g. "ICY 200 OK"
    bool noHead = false;   // the body straight away, without status line and headers
    int delayMs = 0;       // the answer is held back this long (never less)

    static HttpAnswer fixed(QByteArray contentType, QByteArray body, int status = 200);
    // A web page that no browser keeps in a cache, so that each visit is a request.
    static HttpAnswer page(QByteArray body, QByteArray contentType = "text/html; charset=utf-8");
    static HttpAnswer redirect(const QString& location, int status = 302);
    static HttpAnswer silent();
    static HttpAnswer endless(QByteArray contentType, QByteArray chunk);
    static HttpAnswer sized(QByteArray contentType, qint64 size);
    static HttpAnswer hangup();
    // A SHOUTcast server: "ICY 200 OK", then `chunk` again and again.
    static HttpAnswer icy(QByteArray contentType, QByteArray chunk);
};

class HttpServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    bool listen(quint16 port = 0); // 127.0.0.1; 0: a free port
    quint16 port() const;
    // "http://127.0.0.1:<port><path>"
    QString url(const QString& path) const;

    void route(const QString& path, HttpAnswer answer);
    // Paths requested so far, in order (query strings included).
    QStringList requests() const { return m_requests; }
    // How many requests asked for this path, whatever their query.
    int requestCount(const QString& path) const;
    // Bytes written for answers of kind Sized and Endless, summed over all connections.
    qint64 bytesStreamed() const { return m_streamed; }
    int openConnections() const;

Q_SIGNALS:
    void requestReceived(const QString& target);

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QString& path);
    void send(QTcpSocket* socket);
    void pump(QTcpSocket* socket);

    struct Connection
    {
        QByteArray request;
        bool answered = false;
        HttpAnswer answer;
        qint64 written = 0; // body bytes of a Sized answer so far
    };

    QTcpServer m_server;
    QHash<QTcpSocket*, Connection> m_connections;
    QHash<QString, HttpAnswer> m_routes;
    QStringList m_requests;
    qint64 m_streamed = 0;
};

} // namespace tavirel::test
