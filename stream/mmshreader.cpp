/*
 * Plays an MMSH stream in two requests, each on a fresh socket: the describe answer's ASF header
 * chooses the audio stream, and the play answer's header and packets go into the AudioPipe. For
 * each answer, IcyReader reads the status line and headers and passes the body on to MmshBody,
 * which calls back onHeader and writes packets to the pipe. m_phase runs Idle, Describe, Play,
 * Done, and a redirect restarts Describe at the new address. Reads follow the pipe's free room,
 * and the quiet timer measures silence to report starving and stalls. fail() and endStream() both
 * end in Done, after which every handler does nothing.
 */
#include "stream/mmshreader.h"

#include "core/logging.h"
#include "net/socketconnect.h"
#include "stream/audiopipe.h"
#include "stream/httpprobe.h"
#include "stream/icyreader.h"
#include "stream/mmsh.h"
#include "stream/titletext.h"

#include <QMetaObject>
#include <QTcpSocket>
#include <algorithm>

namespace tavirel {

namespace {

// The socket's read buffer is capped so that, while the pipe is full and nothing is read, the
// socket stops taking data and the slowdown reaches the server.
constexpr qint64 kSocketBuffer = 64 * 1024;
// Most bytes taken from the socket per read; m_buffer is sized to it.
constexpr qint64 kChunk = 16 * 1024;

// Only these codes are followed; any other 3xx falls through to the BadResponse check in
// handleHead.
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

// Only mmsh and mms with a host are claimed here.
bool MmshStreamReader::handles(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == u"mmsh" || scheme == u"mms") && !url.host().isEmpty();
}

MmshStreamReader* MmshStreamReader::create(const QUrl& url, const StreamReaderOptions& options,
                                           std::shared_ptr<AudioPipe> pipe)
{
    auto* reader = new MmshStreamReader(url, options, std::move(pipe));
    // The reader is built on the caller's thread and then moved; start() queues its work so it
    // runs on the network thread.
    reader->moveToThread(HttpStreamReader::networkThread());
    return reader;
}

MmshStreamReader::MmshStreamReader(const QUrl& url, const StreamReaderOptions& options,
                                   std::shared_ptr<AudioPipe> pipe)
    : m_options(options), m_pipe(std::move(pipe)), m_url(url), m_clientGuid(mmsh::newClientGuid()),
      m_headTimer(this), m_quietTimer(this)
{
    m_headTimer.setSingleShot(true);
    m_quietTimer.setSingleShot(true);
    connect(&m_headTimer, &QTimer::timeout, this, [this] { fail(Failure::ConnectTimeout); });
    connect(&m_quietTimer, &QTimer::timeout, this, &MmshStreamReader::onQuiet);
}

MmshStreamReader::~MmshStreamReader()
{
    m_pipe->setRoomCallback(nullptr);
    closeSocket();
}

void MmshStreamReader::start()
{
    // Queued to run on the reader's thread; the Idle check makes any later start() do nothing.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_phase != Phase::Idle)
                return;
            // The pipe's room callback only queues onRoom, so the resumed read runs on the
            // reader's own thread.
            m_pipe->setRoomCallback([this] {
                QMetaObject::invokeMethod(this, &MmshStreamReader::onRoom, Qt::QueuedConnection);
            });
            // The start address is seeded so that a redirect back to it counts as a loop.
            m_visited = {normalized(m_url)};
            request(Phase::Describe);
        },
        Qt::QueuedConnection);
}

void MmshStreamReader::release()
{
    // The pipe is aborted first so its consumer stops at once; the destructor, run later on this
    // thread, clears the room callback and closes the socket.
    m_pipe->abort();
    deleteLater();
}

// A new connection for one request: the describe request, or the play request.
void MmshStreamReader::request(Phase phase)
{
    // The old socket goes first so none of its signals reach the new state; a fresh IcyReader and
    // MmshBody are needed because each answer has its own head and chunk stream. The head timer
    // runs from each request until the play answer's first header.
    closeSocket();
    m_phase = phase;
    m_connected = false;
    m_headDone = false;
    m_described = false;
    m_eof = false;
    m_head = std::make_unique<IcyReader>();
    m_body = std::make_unique<MmshBody>();
    m_head->setAudioSink([this](QByteArrayView body) { m_body->feed(body); });
    m_body->setHeaderSink(
        [this](const QByteArray& bytes, const asf::Header& header) { onHeader(bytes, header); });
    m_body->setPacketSink([this](QByteArrayView packet) { m_pipe->write(packet); });
    m_headTimer.start(m_options.connectTimeout);
    connectSocket(m_url);
}

// The one place a connection is made.
void MmshStreamReader::connectSocket(const QUrl& url)
{
    // m_socket is a QPointer, so checks on it see null once the socket is deleted; socket errors
    // are connected only once the attempt has connected.
    auto* socket = new QTcpSocket(this);
    m_socket = socket;
    socket->setReadBufferSize(kSocketBuffer);
    connect(socket, &QTcpSocket::connected, this, &MmshStreamReader::onConnected);
    connect(socket, &QTcpSocket::readyRead, this, &MmshStreamReader::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &MmshStreamReader::onDisconnected);
    // The name is looked up on this thread's loop; the lookup ends with the socket. The
    // socket's own errors count once it is connected (until then the attempt reports them).
    m_connect = new net::SocketConnect(socket, url.host(), quint16(url.port(80)), this);
    // Deleted later because this runs inside the attempt's own signal.
    connect(m_connect, &net::SocketConnect::connected, this, [this] {
        if (net::SocketConnect* attempt = m_connect) {
            m_connect = nullptr;
            attempt->deleteLater();
        }
        if (m_socket)
            connect(m_socket, &QTcpSocket::errorOccurred, this, &MmshStreamReader::onSocketError);
        onConnected();
    });
    connect(m_connect, &net::SocketConnect::failed, this,
            [this](QAbstractSocket::SocketError error) { fail(failureForSocketError(error)); });
}

void MmshStreamReader::closeSocket()
{
    if (net::SocketConnect* attempt = m_connect) {
        m_connect = nullptr;
        attempt->abort();
        attempt->deleteLater();
    }
    if (QTcpSocket* socket = m_socket) {
        m_socket = nullptr;
        // Signals are cut before abort() so the abort's disconnected signal cannot reach
        // onDisconnected and count as a lost stream.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void MmshStreamReader::onConnected()
{
    if (!m_socket)
        return;
    // m_connected lets onDisconnected tell a failed connection from a closed one.
    m_connected = true;
    if (m_phase == Phase::Describe)
        m_socket->write(mmsh::describeRequest(m_url, m_clientGuid));
    else if (m_phase == Phase::Play)
        m_socket->write(
            mmsh::playRequest(m_url, m_clientGuid, m_clientId, m_streams, m_audioStream));
}

void MmshStreamReader::onReadyRead()
{
    // While streaming, a read is capped by the pipe's room: with 5000 bytes free, 5000 are read
    // instead of 16384. At zero room reading pauses and the quiet timer stops, so a full pipe is
    // not taken for a stall; onRoom resumes.
    qint64 taken = 0;
    while (m_socket && m_socket->bytesAvailable() > 0 &&
           (m_phase == Phase::Describe || m_phase == Phase::Play)) {
        qint64 want = kChunk;
        if (m_phase == Phase::Play && m_streaming) {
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
    // Counted once per call, after any bytes were taken.
    if (taken > 0 && m_phase == Phase::Play && m_streaming)
        bytesArrived();
    // After a hang-up, the stream ends once the socket is drained.
    if (m_eof && m_phase == Phase::Play && m_socket && m_socket->bytesAvailable() == 0)
        endStream("closed by the server"); // without '$E': it ends where it broke off
}

// Bytes of the answer, in order. False when the reader moved on or failed.
bool MmshStreamReader::feed(QByteArrayView bytes)
{
    // The phase snapshot shows whether a sink, called inside m_head->feed(), failed, ended or
    // restarted the reader.
    const Phase phase = m_phase;
    m_head->feed(bytes);
    if (m_phase != phase)
        return false; // failed while the body was read
    if (m_head->state() == IcyReader::State::Failed) {
        fail(Failure::BadResponse);
        return false;
    }
    if (m_head->state() != IcyReader::State::Body)
        return true;
    if (!m_headDone) {
        if (!handleHead())
            return false;
        m_headDone = true;
        // What came with the head went to the body before the head was looked at.
    }
    // Done means endStream or fail ran during this feed.
    if (m_phase != phase || m_phase == Phase::Done)
        return false;
    afterFeed();
    // afterFeed may start the play request, so false stops reading from the old connection.
    return m_phase == phase;
}

// The head of an answer is in: a body follows (true), or the reader moved on (false).
bool MmshStreamReader::handleHead()
{
    const int status = m_head->statusCode();
    if (isRedirect(status)) {
        const QByteArray location = m_head->location();
        // Location is resolved against the current address, so a relative redirect keeps host and
        // scheme.
        QUrl target = m_url.resolved(QUrl(QString::fromLatin1(location), QUrl::TolerantMode));
        const QString scheme = target.scheme().toLower();
        if (location.isEmpty() || !target.isValid() || target.host().isEmpty() ||
            (scheme != u"http" && scheme != u"mms" && scheme != u"mmsh")) {
            fail(Failure::BadRedirect);
            return false;
        }
        // m_visited holds the start plus each redirect followed: with maxRedirects 5, five
        // redirects pass and the sixth fails.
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
        qCDebug(lcPlayer).noquote() << "MMSH stream redirected to" << target.toDisplayString();
        m_url = target;
        // Each redirect restarts with a describe request, whatever phase it came in.
        request(Phase::Describe);
        return false;
    }
    if (status >= 400) {
        fail(Failure::HttpStatus, status);
        return false;
    }
    // An ICY answer or a non-2xx status is no MMSH answer.
    if (status < 200 || status >= 300 || m_head->protocol() == IcyReader::Protocol::Icy) {
        fail(Failure::BadResponse);
        return false;
    }
    // Only the describe answer's client-id is kept; the play request sends it back.
    if (m_phase == Phase::Describe) {
        QList<QByteArray> pragmas;
        for (const auto& [name, value] : m_head->headers())
            if (name.compare("Pragma", Qt::CaseInsensitive) == 0)
                pragmas.append(value);
        m_clientId = mmsh::clientIdFromPragma(pragmas);
    }
    return true;
}

// After each piece of a body: what the chunks made of it.
void MmshStreamReader::afterFeed()
{
    switch (m_body->state()) {
    case MmshBody::State::Failed:
        // Not chunks of MMSH (a web page, an audio file), or a header that cannot be read.
        return fail(Failure::BadResponse);
    case MmshBody::State::Ended:
        // An end before any header reached the pipe is a failure, not a normal end.
        if (!m_streaming)
            return fail(Failure::EndedWithoutSound);
        return endStream("ended by the server");
    case MmshBody::State::Header:
    case MmshBody::State::Data:
        break;
    }
    // m_described is set by onHeader during this same feed: the describe connection is dropped and
    // the play request goes out on a new one.
    if (m_phase == Phase::Describe && m_described)
        request(Phase::Play);
}

void MmshStreamReader::onHeader(const QByteArray& bytes, const asf::Header& header)
{
    // The describe header only chooses the streams; nothing goes into the pipe yet.
    if (m_phase == Phase::Describe) {
        // The describe answer is what the stream selection is made from.
        m_streams.clear();
        for (const asf::StreamInfo& s : header.streams)
            m_streams.append(s.number);
        m_audioStream = asf::chooseAudioStream(header);
        m_described = true;
        return;
    }
    m_headTimer.stop();
    if (m_streaming) {
        // libVLC's ASF demuxer would read a header in the middle of the packets as a broken
        // packet and skip a packet's worth of bytes: the attempt starts over instead.
        return endStream("a new header (the server's playlist moved on)");
    }
    // The audio stream is chosen again from the play header; 0 means it has none.
    const int keep = asf::chooseAudioStream(header);
    if (keep == 0)
        return fail(Failure::NotAudio);
    qCDebug(lcPlayer).noquote() << "MMSH header:" << header.streams.size() << "streams, audio"
                                << keep << "packets of" << header.packetSize << "preroll"
                                << header.prerollMs << "ms";
    m_pipe->write(asf::rewriteHeader(bytes, keep));
    // A title that repairEngineTitle cannot decode becomes empty.
    const QString title =
        header.title.isEmpty()
            ? QString()
            : repairEngineTitle(header.title, m_options.region).value_or(QString());
    // The first header's title is sent even when empty: the stream's titles are ours.
    const bool first = !std::exchange(m_streaming, true);
    // Only the first header starts the silence watch and reports the address after redirects.
    if (first) {
        m_lastBytes = std::chrono::steady_clock::now();
        m_quietTimer.start(m_options.starveAfter);
        Q_EMIT streaming(m_url.toString());
    }
    if (first || title != m_title) {
        m_title = title;
        Q_EMIT titleChanged(title);
    }
}

// The stream ends here: what is in the pipe plays out, then libVLC reports the end, and the
// player reconnects to the address that played as after any end of a live stream.
void MmshStreamReader::endStream(const char* why)
{
    // Called twice, only the first call acts; finish() rather than abort() lets the pipe play out
    // what it holds, and no failed signal is sent.
    if (m_phase == Phase::Done)
        return;
    qCInfo(lcPlayer).noquote() << "MMSH stream" << m_url.toDisplayString() << why;
    m_phase = Phase::Done;
    m_headTimer.stop();
    m_quietTimer.stop();
    closeSocket();
    m_pipe->finish();
}

// Any bytes clear starving and rearm the quiet timer if it was stopped.
void MmshStreamReader::bytesArrived()
{
    m_lastBytes = std::chrono::steady_clock::now();
    if (m_starving) {
        m_starving = false;
        Q_EMIT starving(false);
        m_quietTimer.start(m_options.starveAfter);
    } else if (!m_quietTimer.isActive()) {
        m_quietTimer.start(m_options.starveAfter);
    }
}

// The timer is not restarted on every read: it fires, measures silence since m_lastBytes and
// rearms. With starveAfter 3000 and stallTimeout 10000 ms, 3000 ms of silence emits starving(true)
// and rearms for 7000; at 10000 ms the stream fails. Had bytes come 1000 ms in, it fires at quiet
// 2000 and rearms for 1000.
void MmshStreamReader::onQuiet()
{
    if (m_phase == Phase::Done || !m_streaming || m_eof || m_waitsForRoom)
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

// Acts only if reading paused for room; m_lastBytes is reset so the pause does not count as
// silence.
void MmshStreamReader::onRoom()
{
    if (!m_waitsForRoom || m_phase != Phase::Play)
        return;
    m_waitsForRoom = false;
    m_lastBytes = std::chrono::steady_clock::now();
    m_quietTimer.start(m_options.starveAfter);
    onReadyRead();
}

void MmshStreamReader::onDisconnected()
{
    if (m_phase != Phase::Describe && m_phase != Phase::Play)
        return;
    const Phase phase = m_phase;
    // Reading first may itself fail or move on, which the phase check catches.
    onReadyRead(); // what waits in the socket first
    if (m_phase != phase)
        return;
    if (phase == Phase::Play && m_streaming) {
        m_eof = true;
        m_quietTimer.stop();
        // With m_eof set, this read ends the stream once the socket is drained; if the pipe is
        // full it pauses, and the end comes through onRoom.
        onReadyRead();
        return;
    }
    // Before a header: the server said less than MMSH needs.
    fail(!m_connected                 ? Failure::CannotConnect
         : !m_headDone                ? Failure::ConnectionClosed
         : m_body->headerCount() == 0 ? Failure::BadResponse
                                      : Failure::StreamLost);
}

void MmshStreamReader::onSocketError()
{
    if (!m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    // Once connected, an error is handled like a hang-up, so bytes already received are still
    // read.
    if (m_connected || (m_phase == Phase::Play && m_streaming))
        return onDisconnected();
    fail(failureForSocketError(error));
}

void MmshStreamReader::fail(Failure reason, int detail)
{
    // Only the first failure is reported; the socket closes before the signal, and the pipe is
    // aborted after it.
    if (m_phase == Phase::Done)
        return;
    qCInfo(lcPlayer).noquote() << "MMSH reader:" << m_url.toDisplayString() << "-"
                               << failureName(reason) << detail;
    m_phase = Phase::Done;
    m_headTimer.stop();
    m_quietTimer.stop();
    closeSocket();
    Q_EMIT failed(reason, detail);
    m_pipe->abort();
}

} // namespace tavirel
