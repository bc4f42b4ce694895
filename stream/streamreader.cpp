#include "stream/streamreader.h"

#include "core/logging.h"
#include "net/socketconnect.h"
#include "stream/audiopipe.h"
#include "stream/httpprobe.h"
#include "stream/icyreader.h"

#include <QMetaObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <sys/socket.h>
#include <utility>

namespace tavirel {

namespace {

// Bytes Qt keeps off the kernel's socket buffer for us: beyond it TCP pushes back.
constexpr qint64 kSocketBuffer = 64 * 1024;
// Largest piece taken off the socket at once.
constexpr qint64 kChunk = 16 * 1024;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QString normalized(const QUrl& url)
{
    return url.adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment)
        .toString(QUrl::FullyEncoded);
}

} // namespace

QThread* HttpStreamReader::networkThread()
{
    // Lives as long as the process: readers let go at any time are deleted on it.
    static QThread* thread = [] {
        auto* t = new QThread;
        t->setObjectName(QStringLiteral("tavirel-net"));
        t->start();
        return t;
    }();
    return thread;
}

HttpStreamReader* HttpStreamReader::create(const QUrl& url, const StreamReaderOptions& options,
                                           std::shared_ptr<AudioPipe> pipe,
                                           std::shared_ptr<OpenedStream> opened)
{
    auto* reader = new HttpStreamReader(url, options, std::move(pipe), std::move(opened));
    reader->moveToThread(networkThread());
    return reader;
}

HttpStreamReader::HttpStreamReader(const QUrl& url, const StreamReaderOptions& options,
                                   std::shared_ptr<AudioPipe> pipe,
                                   std::shared_ptr<OpenedStream> opened)
    : m_options(options), m_pipe(std::move(pipe)), m_opened(std::move(opened)), m_url(url),
      m_headTimer(this), m_quietTimer(this)
{
    m_headTimer.setSingleShot(true);
    m_quietTimer.setSingleShot(true);
    connect(&m_headTimer, &QTimer::timeout, this, [this] { fail(Failure::ConnectTimeout); });
    connect(&m_quietTimer, &QTimer::timeout, this, &HttpStreamReader::onQuiet);
}

HttpStreamReader::~HttpStreamReader()
{
    m_pipe->setRoomCallback(nullptr);
    closeSocket();
}

void HttpStreamReader::start()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_phase != Phase::Idle)
                return;
            // Posted from the pipe's reader (libVLC's input thread): room again.
            m_pipe->setRoomCallback([this] {
                QMetaObject::invokeMethod(this, &HttpStreamReader::onRoom, Qt::QueuedConnection);
            });
            m_visited = {normalized(m_url)};
            if (m_opened)
                adopt();
            else
                open(m_url);
        },
        Qt::QueuedConnection);
}

void HttpStreamReader::release()
{
    m_pipe->abort();
    deleteLater();
}

void HttpStreamReader::beginAnswer()
{
    closeSocket();
    m_phase = Phase::Head;
    m_connected = false;
    m_icy = std::make_unique<IcyReader>();
    m_icy->setAudioSink([this](QByteArrayView audio) { m_pipe->write(audio); });
    m_icy->setMetadataSink([this](QByteArrayView block) { onMetadata(block); });
}

// A socket not yet connected reports its errors to the connection attempt until it is.
void HttpStreamReader::watch(QTcpSocket* socket, bool connected)
{
    m_socket = socket;
    socket->setReadBufferSize(kSocketBuffer);
    connect(socket, &QTcpSocket::readyRead, this, &HttpStreamReader::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpStreamReader::onDisconnected);
    if (connected)
        connect(socket, &QTcpSocket::errorOccurred, this, &HttpStreamReader::onSocketError);
}

// Goes on with the answer the resolver's request got: its bytes so far as if just read,
// then the socket.
void HttpStreamReader::adopt()
{
    const std::shared_ptr<OpenedStream> opened = std::exchange(m_opened, nullptr);
    QTcpSocket* socket = opened->takeSocket();
    if (!socket || socket->thread() != thread())
        return open(m_url); // gone meanwhile: ask again
    beginAnswer();
    m_url = opened->url;
    const QString key = normalized(m_url);
    if (!m_visited.contains(key))
        m_visited.append(key);
    socket->setParent(this);
    watch(socket, true);
    m_connected = true;
    m_headTimer.start(m_options.connectTimeout);
    qCDebug(lcPlayer).noquote() << "stream read from the resolver's connection:"
                                << m_url.toDisplayString() << opened->received.size() << "bytes in";
    if (!feed(opened->received))
        return;
    if (m_phase == Phase::Body)
        bytesArrived(); // the quiet timer runs from here
    if (socket->state() != QAbstractSocket::ConnectedState)
        return onDisconnected(); // reads what waits in it first
    onReadyRead();
}

void HttpStreamReader::open(const QUrl& url)
{
    beginAnswer();
    m_url = url;

    const bool tls = url.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    QTcpSocket* socket = nullptr;
    if (tls) {
        if (!QSslSocket::supportsSsl())
            return fail(Failure::TlsUnsupported);
        socket = new QSslSocket(this);
    } else {
        socket = new QTcpSocket(this);
    }
    watch(socket, false);
    m_headTimer.start(m_options.connectTimeout);
    // The name is looked up on this thread's loop; the lookup ends with the socket.
    m_connect = new net::SocketConnect(socket, url.host(), quint16(url.port(tls ? 443 : 80)), this);
    connect(m_connect, &net::SocketConnect::connected, this, &HttpStreamReader::onConnected);
    connect(m_connect, &net::SocketConnect::failed, this,
            [this](QAbstractSocket::SocketError error) { fail(failureForSocketError(error)); });
}

void HttpStreamReader::closeSocket()
{
    if (net::SocketConnect* attempt = m_connect) {
        m_connect = nullptr;
        attempt->abort();
        attempt->deleteLater();
    }
    if (QTcpSocket* socket = m_socket) {
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void HttpStreamReader::onConnected()
{
    if (!m_socket || m_phase != Phase::Head)
        return;
    if (net::SocketConnect* attempt = m_connect) {
        m_connect = nullptr;
        attempt->deleteLater();
    }
    m_connected = true;
    connect(m_socket, &QTcpSocket::errorOccurred, this, &HttpStreamReader::onSocketError);
    m_socket->write(httpGetRequest(m_url, m_options.userAgent, "Icy-MetaData: 1\r\n"));
}

void HttpStreamReader::onReadyRead()
{
    qint64 taken = 0;
    while (m_socket && m_socket->bytesAvailable() > 0 &&
           (m_phase == Phase::Head || m_phase == Phase::Body)) {
        qint64 want = kChunk;
        if (m_phase == Phase::Body) {
            // Only as much as the pipe has room for; the rest waits in the socket.
            want = std::min<qint64>(want, m_pipe->room());
            if (want == 0) {
                m_waitsForRoom = true;
                m_quietTimer.stop();
                return;
            }
        }
        if (m_buffer.size() < kChunk)
            m_buffer.resize(kChunk);
        const qint64 got = m_socket->read(m_buffer.data(), want);
        if (got <= 0)
            break;
        taken += got;
        if (!feed(QByteArrayView(m_buffer.constData(), got)))
            return;
    }
    if (taken > 0 && m_phase == Phase::Body)
        bytesArrived();
    finishIfDrained();
}

// Bytes of the answer, in order. False when the reader moved on or failed.
bool HttpStreamReader::feed(QByteArrayView bytes)
{
    const Phase before = m_phase;
    m_icy->feed(bytes);
    if (m_icy->state() == IcyReader::State::Failed) {
        fail(Failure::BadResponse);
        return false;
    }
    return before != Phase::Head || m_icy->state() != IcyReader::State::Body || handleHead();
}

// The head is in: the body follows (true), or the reader moved on or failed (false).
bool HttpStreamReader::handleHead()
{
    const int status = m_icy->statusCode();
    if (isRedirect(status)) {
        const QByteArray location = m_icy->location();
        const QUrl target = m_url.resolved(QUrl(QString::fromLatin1(location), QUrl::TolerantMode));
        const QString scheme = target.scheme().toLower();
        if (location.isEmpty() || !target.isValid() || (scheme != u"http" && scheme != u"https")) {
            fail(Failure::BadRedirect);
            return false;
        }
        if (m_visited.size() > m_options.maxRedirects) {
            fail(Failure::TooManyRedirects, m_options.maxRedirects);
            return false;
        }
        const QString key = normalized(target);
        if (m_visited.contains(key)) {
            fail(Failure::RedirectLoop);
            return false;
        }
        m_visited.append(key);
        qCDebug(lcPlayer).noquote() << "stream redirected to" << target.toDisplayString();
        open(target);
        return false;
    }
    if (status >= 400) {
        fail(Failure::HttpStatus, status);
        return false;
    }
    if (status < 200 || status >= 300) {
        fail(Failure::BadResponse);
        return false;
    }
    m_headTimer.stop();
    if (m_icy->protocol() != IcyReader::Protocol::Icy && m_icy->metaInterval() == 0 &&
        !m_icy->header("Content-Length").isEmpty()) {
        m_phase = Phase::Done;
        closeSocket();
        Q_EMIT fileOfKnownLength();
        return false;
    }
    m_phase = Phase::Body;
    Q_EMIT streaming(m_url.toString(), m_icy->metaInterval());
    return true;
}

void HttpStreamReader::onMetadata(QByteArrayView block)
{
    const QByteArray raw = streamTitleFromMetadata(block);
    const QString title =
        raw.isEmpty() ? QString() : decodeTitle(raw, m_options.region).value_or(QString());
    if (raw.size() > 0 && title.isEmpty())
        qCDebug(lcPlayer) << "title not readable:" << raw.toHex(' ');
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged(title);
}

// Called once a read, so it only notes the time: the quiet timer, armed once, looks at it
// when it fires (restarting timers for every packet of a stream was measurable).
void HttpStreamReader::bytesArrived()
{
    m_lastBytes = std::chrono::steady_clock::now();
    if (!m_lowWaterSet)
        settleLowWater();
    if (m_starving) {
        m_starving = false;
        Q_EMIT starving(false);
        m_quietTimer.start(m_options.starveAfter);
    } else if (!m_quietTimer.isActive()) {
        m_quietTimer.start(m_options.starveAfter);
    }
}

// Servers send a live stream in small packets (a few hundred bytes, tens of them a
// second), and each would cost a round of this thread's event loop. Once the stream has
// shown its rate, the kernel is asked to report the socket readable only with about 50 ms
// of it in (SO_RCVLOWAT; the end of the stream and errors still report at once): a few
// wake-ups a second less than a packet each, and far less than libVLC's 300 ms cache. The
// rate is measured over 3 s after the first 64 KiB, past any burst a server sends first.
void HttpStreamReader::settleLowWater()
{
    constexpr qint64 kRateFrom = 64 * 1024;
    constexpr qint64 kRateOverMs = 3000;
    constexpr qint64 kMost = 4096;
    const qint64 total = m_pipe->totalWritten();
    if (!m_rateClock.isValid()) {
        if (total >= kRateFrom) {
            m_rateClock.start();
            m_rateFrom = total;
        }
        return;
    }
    const qint64 ms = m_rateClock.elapsed();
    if (ms < kRateOverMs)
        return;
    m_lowWaterSet = true;
    // Plain TCP only: over TLS, what the kernel holds are records, not the stream's bytes.
    if (!m_socket || qobject_cast<QSslSocket*>(m_socket.data()))
        return;
    const int bytes = int(std::clamp<qint64>((total - m_rateFrom) * 50 / ms, 1, kMost));
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0 || ::setsockopt(int(fd), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0)
        return;
    qCDebug(lcPlayer) << "stream reader: socket reported readable from" << bytes << "bytes";
}

void HttpStreamReader::onQuiet()
{
    if (m_phase != Phase::Body || m_eof || m_waitsForRoom)
        return;
    using namespace std::chrono;
    const auto quiet = duration_cast<milliseconds>(steady_clock::now() - m_lastBytes);
    if (quiet >= m_options.stallTimeout)
        return fail(Failure::StreamStalled);
    if (quiet >= m_options.starveAfter && !m_starving) {
        m_starving = true;
        Q_EMIT starving(true);
    }
    const milliseconds due =
        quiet < m_options.starveAfter ? m_options.starveAfter : m_options.stallTimeout;
    m_quietTimer.start(due - quiet);
}

void HttpStreamReader::onRoom()
{
    if (!m_waitsForRoom || m_phase != Phase::Body)
        return;
    m_waitsForRoom = false;
    // The silence while the pipe was full was ours, not the server's.
    m_lastBytes = std::chrono::steady_clock::now();
    m_quietTimer.start(m_options.starveAfter);
    onReadyRead();
}

void HttpStreamReader::onDisconnected()
{
    if (m_phase == Phase::Head) {
        // The answer may be in the socket still (a short head and a close).
        onReadyRead();
        if (m_phase == Phase::Head)
            fail(m_icy->state() == IcyReader::State::ReadingHead && m_connected
                     ? Failure::ConnectionClosed
                     : Failure::CannotConnect);
        return;
    }
    if (m_phase != Phase::Body)
        return;
    m_eof = true;
    m_quietTimer.stop();
    onReadyRead();
}

// After the server closed: once what it sent is in the pipe, the pipe ends there.
void HttpStreamReader::finishIfDrained()
{
    if (!m_eof || m_phase != Phase::Body)
        return;
    if (m_socket && m_socket->bytesAvailable() > 0)
        return; // waits for room
    m_phase = Phase::Done;
    m_pipe->finish();
    closeSocket();
}

void HttpStreamReader::onSocketError()
{
    if (!m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError && m_connected)
        return onDisconnected();
    if (m_phase == Phase::Body) {
        // A connection that broke in the middle of the stream ends it like a close: libVLC
        // plays what it has, then reports the end.
        return onDisconnected();
    }
    fail(failureForSocketError(error));
}

void HttpStreamReader::fail(Failure reason, int detail)
{
    if (m_phase == Phase::Done)
        return;
    qCInfo(lcPlayer).noquote() << "stream reader:" << m_url.toDisplayString() << "-"
                               << failureName(reason) << detail;
    m_phase = Phase::Done;
    m_headTimer.stop();
    m_quietTimer.stop();
    closeSocket();
    // The owner hears why before libVLC finds its input gone.
    Q_EMIT failed(reason, detail);
    m_pipe->abort();
}

} // namespace tavirel
