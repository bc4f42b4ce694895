/*
 * Runs one HTTP/1.0 GET over a QTcpSocket or QSslSocket and reads the answer only as far as its
 * owner wants. start() resets the state, creates the socket and lets a net::SocketConnect bring
 * the connection up. onConnected() sends the request, and onReadyRead() gathers the head until
 * parseHead() splits it into a status, lower-case headers and the start of the body. One
 * single-shot timer covers the connect timeout first, then each silence while reading. fail(),
 * complete(), abort() and detach() all set m_done, after which socket events are ignored.
 */
#include "stream/httpprobe.h"

#include "net/socketconnect.h"

#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <utility>

namespace tavirel {

namespace {

// The longest head parseHead() waits for without finding its blank line. Past this size the answer
// fails as BadResponse.
constexpr qsizetype kMaxHead = 16 * 1024;

} // namespace

Failure failureForSocketError(QAbstractSocket::SocketError error)
{
    // SocketTimeoutError becomes ConnectTimeout, the same kind onTimeout() reports. Every error
    // not listed becomes CannotConnect.
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return Failure::ConnectionRefused;
    case QAbstractSocket::HostNotFoundError:
        return Failure::HostNotFound;
    case QAbstractSocket::RemoteHostClosedError:
        return Failure::ConnectionClosed;
    case QAbstractSocket::SocketTimeoutError:
        return Failure::ConnectTimeout;
    case QAbstractSocket::NetworkError:
        return Failure::NetworkDown;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return Failure::TlsFailed;
    default:
        return Failure::CannotConnect;
    }
}

QByteArray httpGetRequest(const QUrl& url, const QByteArray& userAgent,
                          const QByteArray& extraHeaders)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // A host containing ':' is an IPv6 literal, which the Host header writes in brackets, as in
    // "[::1]:8000".
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: " + userAgent +
           "\r\nAccept: */*\r\n" + extraHeaders + "Connection: close\r\n\r\n";
}

HttpProbe::HttpProbe(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpProbe::onTimeout);
}

HttpProbe::~HttpProbe()
{
    abort();
}

void HttpProbe::start(const QUrl& url, const QByteArray& userAgent,
                      std::chrono::milliseconds connectTimeout,
                      std::chrono::milliseconds readTimeout)
{
    // Ends any earlier request first. Its socket is disconnected from this probe, so its late
    // events cannot touch the new one.
    abort();
    m_url = url;
    m_userAgent = userAgent;
    m_readTimeout = readTimeout;
    m_connected = m_headDone = m_done = m_icy = false;
    m_head.clear();
    m_rawHead.clear();
    m_body.clear();
    m_headers.clear();
    m_bodyTotal = 0;
    m_contentLength = -1;
    m_status = 0;

    const bool tls = url.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    QTcpSocket* socket = nullptr;
    if (tls) {
        if (!QSslSocket::supportsSsl()) {
            // Queued so that the owner gets failed() after start() has returned, never during it.
            QMetaObject::invokeMethod(
                this, [this] { fail(Failure::TlsUnsupported); }, Qt::QueuedConnection);
            return;
        }
        socket = new QSslSocket(this);
    } else {
        socket = new QTcpSocket(this);
    }
    m_socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &HttpProbe::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpProbe::onDisconnected);
    // Until the connection is up (and encrypted, for https), the attempt reports: it tries
    // the name's addresses in turn, and its lookup ends when the probe does.
    m_connect = new net::SocketConnect(socket, url.host(), quint16(url.port(tls ? 443 : 80)), this);
    connect(m_connect, &net::SocketConnect::connected, this, &HttpProbe::onConnected);
    connect(m_connect, &net::SocketConnect::failed, this,
            [this](QAbstractSocket::SocketError error) { fail(failureForSocketError(error)); });
    m_timer.start(connectTimeout);
}

void HttpProbe::dropConnect()
{
    // The member is cleared before abort(). deleteLater() defers the deletion, because
    // onConnected() reaches this point from the attempt's own signal.
    if (net::SocketConnect* attempt = m_connect) {
        m_connect = nullptr;
        attempt->abort();
        attempt->deleteLater();
    }
}

void HttpProbe::abort()
{
    m_timer.stop();
    m_done = true;
    dropConnect();
    if (QTcpSocket* socket = m_socket) {
        m_socket = nullptr;
        // Disconnecting before socket->abort() keeps the hang-up from calling back into
        // onDisconnected() or onSocketError().
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

std::shared_ptr<OpenedStream> HttpProbe::detach(QByteArrayView taken)
{
    QTcpSocket* socket = m_socket;
    // Only a live connection with a parsed 2xx head is handed on. Anything else is aborted without
    // a signal and yields null.
    if (!socket || m_done || !m_headDone || m_status < 200 || m_status >= 300 ||
        socket->state() != QAbstractSocket::ConnectedState) {
        abort();
        return nullptr;
    }
    m_timer.stop();
    m_done = true;
    dropConnect();
    m_socket = nullptr;
    socket->disconnect(this);
    // Unparented so that deleting the probe does not delete the socket, which the OpenedStream now
    // carries.
    socket->setParent(nullptr);
    // Bytes the reader has not taken wait in the kernel, not here.
    socket->setReadBufferSize(64 * 1024);
    auto opened = std::make_shared<OpenedStream>();
    opened->url = m_url;
    // Rebuilds the bytes in arrival order: the raw head, what the owner took, then what is still
    // buffered. m_body is emptied in the same step.
    opened->received = m_rawHead + taken.toByteArray() + std::exchange(m_body, {});
    opened->socket = socket;
    return opened;
}

QByteArray HttpProbe::header(QByteArrayView name) const
{
    const QByteArray key = name.toByteArray().toLower();
    for (const auto& [n, v] : m_headers)
        if (n == key)
            return v;
    return {};
}

QByteArray HttpProbe::takeBody(qint64 maxBytes)
{
    // The bytes are taken from the front. m_bodyTotal is left as it is, so the Content-Length
    // check still counts bytes already taken.
    const QByteArray out = m_body.left(maxBytes);
    m_body.remove(0, out.size());
    return out;
}

void HttpProbe::onConnected()
{
    dropConnect();
    m_connected = true;
    connect(m_socket, &QTcpSocket::errorOccurred, this, &HttpProbe::onSocketError);
    m_timer.start(m_readTimeout);
    // Asked for titles too: when the answer is a stream, this connection goes on to carry
    // it (see detach()), and the reader splits them off.
    m_socket->write(httpGetRequest(m_url, m_userAgent, "Icy-MetaData: 1\r\n"));
}

void HttpProbe::onReadyRead()
{
    if (!m_socket || m_done)
        return;
    // Each chunk restarts the read timeout, so the timer measures silence rather than the total
    // time.
    m_timer.start(m_readTimeout);
    const QByteArray data = m_socket->readAll();
    if (!m_headDone) {
        m_head += data;
        if (!parseHead())
            return;
        Q_EMIT headersReceived();
        if (m_done)
            return; // the owner decided from the headers alone
    } else {
        m_body += data;
        m_bodyTotal += data.size();
    }
    if (!m_body.isEmpty())
        Q_EMIT bodyReceived();
    // With Content-Length 1000, the probe completes once 1000 body bytes have arrived, taken or
    // not, without waiting for the server to close.
    if (!m_done && m_contentLength >= 0 && m_bodyTotal >= m_contentLength)
        complete();
}

// Returns true once the head is complete (or found missing) and parsed.
bool HttpProbe::parseHead()
{
    // Servers that send no head start right away with data; a head starts with letters.
    static const QRegularExpression statusLine(
        QStringLiteral(R"(^(HTTP/\d(?:\.\d)?|ICY)\s+(\d{3}))"),
        QRegularExpression::CaseInsensitiveOption);
    // Only the first 12 bytes are tested. The prefix checks let a head cut short, such as "IC" or
    // "HTTP/1.", still count as a possible head.
    const qsizetype probeLength = std::min<qsizetype>(m_head.size(), 12);
    const QString start = QString::fromLatin1(m_head.first(probeLength));
    const bool mayBeHead = statusLine.match(start).hasMatch() ||
                           QStringLiteral("HTTP/1.0 200").startsWith(start, Qt::CaseInsensitive) ||
                           QStringLiteral("ICY 200").startsWith(start, Qt::CaseInsensitive);
    if (!mayBeHead) {
        // No head at all: everything received so far becomes body, and the status stays 0.
        m_headDone = true;
        m_status = 0;
        m_body = m_head;
        m_bodyTotal = m_body.size();
        m_head.clear();
        return true;
    }
    // Accepts a head ended by a blank line of CRLFs or of bare LFs. skip is the length of that
    // separator.
    qsizetype end = m_head.indexOf("\r\n\r\n");
    qsizetype skip = 4;
    if (end < 0) {
        end = m_head.indexOf("\n\n");
        skip = 2;
    }
    if (end < 0) {
        if (m_head.size() > kMaxHead)
            fail(Failure::BadResponse);
        return false;
    }
    const QList<QByteArray> lines = m_head.left(end).split('\n');
    const QRegularExpressionMatch m = statusLine.match(QString::fromLatin1(lines.value(0)));
    if (!m.hasMatch()) {
        fail(Failure::BadResponse);
        return false;
    }
    m_icy = m.captured(1).compare(u"ICY", Qt::CaseInsensitive) == 0;
    m_status = m.captured(2).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        m_headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    bool ok = false;
    const qint64 length = header("content-length").toLongLong(&ok);
    if (ok && length >= 0)
        m_contentLength = length;
    m_body = m_head.mid(end + skip);
    m_bodyTotal = m_body.size();
    // The head is kept with its separator so that detach() can pass the answer on byte for byte.
    m_rawHead = m_head.left(end + skip);
    m_head.clear();
    m_headDone = true;
    return true;
}

void HttpProbe::onDisconnected()
{
    if (m_done)
        return;
    // Bytes still buffered when the server hung up are handled first, and they may already
    // complete or fail the probe.
    if (m_socket && m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_done)
        return;
    if (!m_headDone) {
        if (m_head.isEmpty()) {
            fail(Failure::ConnectionClosed);
            return;
        }
        // A short answer without the blank line that ends a head.
        m_head += "\r\n\r\n";
        if (!parseHead())
            return;
        Q_EMIT headersReceived();
        if (m_done)
            return;
    }
    complete();
}

void HttpProbe::onSocketError()
{
    if (!m_socket || m_done)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    // Once connected, the server closing is the normal end of an HTTP/1.0 answer, so it is handled
    // as a disconnect. Before that, it is a failure.
    if (error == QAbstractSocket::RemoteHostClosedError && m_connected) {
        onDisconnected();
        return;
    }
    fail(failureForSocketError(error));
}

void HttpProbe::onTimeout()
{
    if (m_done)
        return;
    fail(Failure::ConnectTimeout);
}

void HttpProbe::fail(Failure reason)
{
    // The probe has already ended when the signal reaches the owner, so a slot may call start()
    // again.
    abort();
    Q_EMIT failed(reason);
}

void HttpProbe::complete()
{
    abort();
    Q_EMIT finished();
}

} // namespace tavirel
