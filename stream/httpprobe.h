#pragma once
// One HTTP/1.0 GET, read only as far as its owner wants: the resolver's way of looking at
// what an address answers. A socket of our own rather than QNetworkAccessManager, because
// radio servers answer "ICY 200 OK" (SHOUTcast), which Qt's HTTP client neither accepts
// nor reports: the reply just hangs. HTTP/1.0 keeps servers from chunking the body.
//
// Threads: the thread that creates it; everything is asynchronous (the host name is
// looked up with c-ares on this thread's event loop, and the lookup ends with the probe).
// Signals are never emitted from inside start().

#include "stream/failure.h"
#include "stream/openedstream.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>

class QTcpSocket;

namespace tavirel::net {
class SocketConnect;
}

namespace tavirel {

// The head of an HTTP/1.0 GET of `url` (with "Connection: close"), `extraHeaders` being
// whole "Name: value\r\n" lines to add.
QByteArray httpGetRequest(const QUrl& url, const QByteArray& userAgent,
                          const QByteArray& extraHeaders = {});
// What a socket error means to the listener.
Failure failureForSocketError(QAbstractSocket::SocketError error);

class HttpProbe : public QObject
{
    Q_OBJECT
public:
    explicit HttpProbe(QObject* parent = nullptr);
    ~HttpProbe() override;

    // connectTimeout: until the connection is up (and encrypted, for https);
    // readTimeout: the longest silence after that.
    void start(const QUrl& url, const QByteArray& userAgent,
               std::chrono::milliseconds connectTimeout, std::chrono::milliseconds readTimeout);
    // Hangs up; no signal follows.
    void abort();

    QUrl url() const { return m_url; }
    // The status of the answer: 200 also for "ICY 200 OK"; 0 when the server sent no
    // HTTP head at all but data (the body is then everything it sent).
    int status() const { return m_status; }
    bool isIcy() const { return m_icy; }
    // A header's value (name in any case); empty if absent.
    QByteArray header(QByteArrayView name) const;
    // Body bytes received and not yet taken.
    QByteArray takeBody(qint64 maxBytes);
    // Ends the probe without hanging up: the connection (no parent, no one listening, still
    // on this thread) with the answer's head, `taken` (the body bytes taken so far, in
    // order) and the body not yet taken. Null when there is no open connection with a 2xx
    // head to hand on. No signal follows.
    std::shared_ptr<OpenedStream> detach(QByteArrayView taken);

Q_SIGNALS:
    void headersReceived();
    void bodyReceived();
    // The whole answer is in (the server closed, or Content-Length was reached).
    void finished();
    // Connection or answer failed.
    void failed(tavirel::Failure reason);

private:
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void onTimeout();
    void dropConnect();
    bool parseHead();
    void fail(Failure reason);
    void complete();

    QPointer<QTcpSocket> m_socket;
    QPointer<net::SocketConnect> m_connect; // until the connection is up
    QTimer m_timer;
    QUrl m_url;
    QByteArray m_userAgent;
    std::chrono::milliseconds m_readTimeout{10000};
    bool m_connected = false;
    bool m_headDone = false;
    bool m_done = false;
    QByteArray m_head;
    QByteArray m_rawHead; // the head as it came, once parsed
    QByteArray m_body;
    qint64 m_bodyTotal = 0;      // body bytes received, taken or not
    qint64 m_contentLength = -1; // -1: until the server closes
    int m_status = 0;
    bool m_icy = false;
    QList<QPair<QByteArray, QByteArray>> m_headers; // names in lower case
};

} // namespace tavirel
