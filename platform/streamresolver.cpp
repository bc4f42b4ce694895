/*
 * Finds out what an address is before the engine opens it, walking a queue of pending addresses in
 * order and fetching each HTTP one to see whether it is a stream, a playlist or a failure.
 * Redirects are followed by hand, playlist entries go to the front of the queue, and other schemes
 * are handed out unfetched. Each probe ends in probeIsStream(), probeIsPlaylist() or
 * probeFailed(), which drop the reply and hand out an address or move on through advance(). A
 * generation number and the comparison with m_reply make queued calls and late signals from an
 * earlier run or probe do nothing.
 */
#include "streamresolver.h"

#include "logging.h"
#include "playlist.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tavirel {

namespace {

QString mimeOf(const QString& contentType)
{
    // Drops parameters and case: "Audio/MPEG; charset=x" gives "audio/mpeg". Without a ';',
    // indexOf() gives -1 and left(-1) keeps the whole string.
    return contentType.left(contentType.indexOf(u';')).trimmed().toLower();
}

bool isPlaylistMime(const QString& mime)
{
    static const QStringList types{
        QStringLiteral("audio/x-mpegurl"),       QStringLiteral("audio/mpegurl"),
        QStringLiteral("application/x-mpegurl"), QStringLiteral("application/vnd.apple.mpegurl"),
        QStringLiteral("audio/x-scpls"),         QStringLiteral("video/x-ms-asx"),
        QStringLiteral("video/x-ms-wax"),        QStringLiteral("audio/x-ms-wax"),
        QStringLiteral("video/x-ms-wvx"),        QStringLiteral("application/x-ms-asx")};
    return types.contains(mime);
}

// Types that only ever carry a stream. video/x-ms-asf is not among them: servers send
// both ASF streams and ASX files under it, so its bytes decide.
bool isStreamMime(const QString& mime)
{
    if (isPlaylistMime(mime))
        return false;
    if (mime == u"video/x-ms-asf" || mime == u"application/octet-stream")
        return false;
    return mime.startsWith(u"audio/") || mime.startsWith(u"video/") || mime == u"application/ogg" ||
           mime == u"application/vnd.ms.wms-hdr.asfv1" || mime == u"application/x-mms-framed";
}

bool isRedirect(int status)
{
    // These statuses are followed by onHeaders() itself, since the manager never follows
    // redirects.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QString reasonForError(QNetworkReply::NetworkError error)
{
    // Maps a network error to the failure text shown for the address; a cancelled operation gets
    // the same text as a timeout.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("服务器拒绝连接");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到服务器");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("服务器断开了连接");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("连接超时");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("安全连接失败");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("网络不可用");
    default:
        return QStringLiteral("无法连接服务器");
    }
}

} // namespace

StreamResolver::StreamResolver(QObject* parent, ResolverLimits limits)
    : QObject(parent), m_limits(limits), m_network(new QNetworkAccessManager(this))
{
    // Nothing is stored: no cache is set, cookies stay in memory only.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // One single-shot timer serves both the connect timeout and the read timeout; each restart
    // replaces the previous deadline.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &StreamResolver::onTimeout);
}

StreamResolver::~StreamResolver()
{
    abortReply();
}

void StreamResolver::start(const QString& address)
{
    // Bumps the generation, so an advance() still queued from an earlier run is dropped.
    cancel();
    m_busy = true;
    m_queue = {Pending{address, 0, {}}};
    // Queued, so candidateReady(), collected() or exhausted() never comes from inside start().
    scheduleAdvance();
}

void StreamResolver::collectAll(const QString& address)
{
    start(address);
    // Set after start(), whose cancel() clears it; advance() runs only later from the event loop,
    // so it sees the flag.
    m_collecting = true;
}

void StreamResolver::next()
{
    // Resumes the walk only between probes: while a reply is open, the current probe has not
    // handed anything out yet.
    if (!m_busy || m_reply)
        return;
    scheduleAdvance();
}

void StreamResolver::cancel()
{
    ++m_generation;
    abortReply();
    m_timer.stop();
    m_queue.clear();
    m_handedOut.clear();
    m_collectedList.clear();
    m_lastFailure.clear();
    m_busy = false;
    m_collecting = false;
}

void StreamResolver::scheduleAdvance()
{
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == m_generation)
                advance();
        },
        Qt::QueuedConnection);
}

void StreamResolver::advance()
{
    while (!m_queue.isEmpty()) {
        m_probe = m_queue.takeFirst();
        const QUrl url(m_probe.address.trimmed(), QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        if (scheme != u"http" && scheme != u"https") {
            if (scheme == u"mms" && m_limits.mmshFirst && !m_probe.asGiven) {
                Pending asGiven = m_probe;
                asGiven.asGiven = true;
                m_queue.prepend(asGiven);
                const QString trimmed = m_probe.address.trimmed();
                m_probe.address = QStringLiteral("mmsh") + trimmed.mid(3);
            }
            // An address is never handed out twice in one run, whatever playlists or redirects
            // lead to it again.
            if (m_handedOut.contains(m_probe.address))
                continue;
            hand(m_probe.address);
            return;
        }
        if (m_handedOut.contains(m_probe.address))
            continue;
        // A playlist entry pointing back at an ancestor playlist is skipped, and its failure text
        // is kept in case nothing else plays.
        if (m_probe.playlistChain.contains(normalized(url))) {
            qCInfo(lcPlayer) << "playlist refers to itself:" << url.toDisplayString();
            m_lastFailure = QStringLiteral("播放列表引用了自身（循环）");
            continue;
        }
        m_redirects = 0;
        // Redirect count and visited set start afresh for each probed address.
        m_visited = {normalized(url)};
        fetch(url);
        return;
    }
    m_busy = false;
    const QString reason =
        m_lastFailure.isEmpty() ? QStringLiteral("没有可播放的地址") : m_lastFailure;
    if (m_collecting) {
        m_collecting = false;
        // A collecting run reports its list, with a reason only when the list is empty.
        Q_EMIT collected(m_collectedList, m_collectedList.isEmpty() ? reason : QString());
        return;
    }
    Q_EMIT exhausted(reason);
}

void StreamResolver::hand(const QString& address)
{
    m_handedOut.insert(address);
    // Collecting goes straight on to the next entry; otherwise the walk waits until next() is
    // called.
    if (m_collecting) {
        m_collectedList.append(address);
        scheduleAdvance();
        return;
    }
    Q_EMIT candidateReady(address);
}

void StreamResolver::fetch(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Each probe goes over HTTP/1.1, is stored in no cache and never answered from one.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Tavirel-Radio/1.0"));
    request.setRawHeader("Accept", "*/*");

    m_connected = false;
    m_headersSeen = false;
    m_sniffed = false;
    m_body.clear();
    QNetworkReply* reply = m_network->get(request);
    m_reply = reply;
    // Keeps what Qt buffers for us small; we read everything as it arrives anyway.
    reply->setReadBufferSize(64 * 1024);
    connect(reply, &QNetworkReply::requestSent, this, [this, reply] {
        // Each handler checks that its reply is still the current one, so signals from a replaced
        // reply do nothing.
        if (reply != m_reply)
            return;
        m_connected = true;
        // Once the request is out, the deadline switches from connecting to waiting for an answer.
        m_timer.start(m_limits.readTimeout);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply == m_reply)
            onHeaders();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_reply)
            onReadyRead();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == m_reply)
            onFinished();
    });
    // Runs before any of the signals above can arrive, so the connect timeout applies first.
    m_timer.start(m_limits.connectTimeout);
}

void StreamResolver::onHeaders()
{
    const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status yet (no headers, or an answer Qt does not read as HTTP): left to the body or to
    // onFinished().
    if (!statusValue.isValid())
        return;
    m_headersSeen = true;
    m_connected = true;
    m_timer.start(m_limits.readTimeout);
    const int status = statusValue.toInt();

    if (isRedirect(status)) {
        const QUrl current = m_reply->url();
        // A relative Location is resolved against the URL just fetched.
        const QUrl location =
            current.resolved(m_reply->header(QNetworkRequest::LocationHeader).toUrl());
        if (!location.isValid() || location.isEmpty()) {
            probeFailed(QStringLiteral("服务器的重定向无效"));
            return;
        }
        // With maxRedirects 5, the sixth redirect of one probe fails.
        if (++m_redirects > m_limits.maxRedirects) {
            probeFailed(QStringLiteral("重定向次数过多（超过 %1 次）").arg(m_limits.maxRedirects));
            return;
        }
        const QString key = normalized(location);
        // Also refuses a redirect to a playlist that led here, which would loop through the
        // playlist chain.
        if (m_visited.contains(key) || m_probe.playlistChain.contains(key)) {
            probeFailed(QStringLiteral("重定向形成循环"));
            return;
        }
        m_visited.append(key);
        const QString scheme = location.scheme().toLower();
        // The old reply is dropped before the new fetch, so its late signals are ignored.
        abortReply();
        if (scheme == u"http" || scheme == u"https") {
            fetch(location);
        } else if (isStreamScheme(scheme)) {
            // A web server sending the player on to mms:// or rtsp://: that is the stream.
            m_queue.prepend(Pending{location.toString(), m_probe.depth, m_probe.playlistChain});
            advance();
        } else {
            probeFailed(QStringLiteral("服务器的重定向无效"));
        }
        return;
    }
    if (status >= 400) {
        probeFailed(QStringLiteral("服务器答复错误 %1").arg(status));
        return;
    }
    const QString mime = mimeOf(m_reply->header(QNetworkRequest::ContentTypeHeader).toString());
    // A stream type decides without reading the body; any other type falls through to the body.
    if (isStreamMime(mime)) {
        probeIsStream();
        return;
    }
}

void StreamResolver::onReadyRead()
{
    // Headers may arrive without metaDataChanged having been handled; onHeaders() may end the
    // probe and clear m_reply.
    if (!m_headersSeen)
        onHeaders();
    if (!m_reply)
        return;
    m_timer.start(m_limits.readTimeout);
    // Reads at most one byte past the limit, so an endless stream is cut as soon as it proves too
    // big: with maxBytes 65536 and 65000 bytes held, at most 537 more are read.
    const qint64 room = m_limits.maxBytes + 1 - m_body.size();
    m_body += m_reply->read(room);
    if (m_body.size() > m_limits.maxBytes) {
        probeFailed(QStringLiteral("播放列表过大（超过 %1 KiB）").arg(m_limits.maxBytes / 1024));
        return;
    }
    if (!m_sniffed) {
        // Binary shows in the first bytes; text needs a few hundred to be sure of.
        if (!looksLikeText(m_body)) {
            probeIsStream();
            return;
        }
        // Sniffing stops once sniffBytes have looked like text; the rest is collected as a
        // possible playlist until the reply ends.
        m_sniffed = m_body.size() >= m_limits.sniffBytes;
    }
}

void StreamResolver::onFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    if (reply->error() != QNetworkReply::NoError && !m_headersSeen) {
        // ICY servers answer "ICY 200 OK", which Qt does not take for HTTP; the engine does.
        if (reply->error() == QNetworkReply::ProtocolFailure) {
            // This error before any header is the only one taken as a stream.
            probeIsStream();
            return;
        }
        probeFailed(reasonForError(reply->error()));
        return;
    }
    if (!m_headersSeen)
        onHeaders();
    if (!m_reply)
        return; // decided from the headers
    m_body += reply->read(m_limits.maxBytes + 1 - m_body.size());
    if (m_body.size() > m_limits.maxBytes) {
        probeFailed(QStringLiteral("播放列表过大（超过 %1 KiB）").arg(m_limits.maxBytes / 1024));
        return;
    }
    // An error after the headers still leaves the bytes that arrived to be parsed; only an empty
    // body fails.
    if (reply->error() != QNetworkReply::NoError && m_body.isEmpty()) {
        probeFailed(reasonForError(reply->error()));
        return;
    }
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QUrl url = reply->url();
    // Passed as a copy, since the next fetch() clears m_body.
    const QByteArray body = m_body;
    probeIsPlaylist(body, contentType, url);
}

void StreamResolver::onTimeout()
{
    if (!m_reply)
        return;
    // m_connected separates a server that never answered from a connection that was never made.
    probeFailed(m_connected ? QStringLiteral("服务器没有响应") : QStringLiteral("连接超时"));
}

void StreamResolver::probeFailed(const QString& reason)
{
    qCInfo(lcPlayer).noquote() << "address failed:" << m_probe.address << "-" << reason;
    // Kept as the reason exhausted() reports if no later probe succeeds.
    m_lastFailure = reason;
    abortReply();
    advance();
}

void StreamResolver::probeIsStream()
{
    abortReply();
    // The probed address itself is handed out, not the URL a redirect reached; the engine opens it
    // anew.
    hand(m_probe.address);
}

void StreamResolver::probeIsPlaylist(const QByteArray& body, const QString& contentType,
                                     const QUrl& url)
{
    abortReply();
    const PlaylistParse parse = parsePlaylist(body, contentType, url);
    if (!parse.isPlaylist()) {
        const QString mime = mimeOf(contentType);
        // Not a playlist: an HTML page fails, anything else is taken as a stream.
        if (mime == u"text/html" || looksLikeHtml(decodePlaylistText(body, contentType).text)) {
            probeFailed(QStringLiteral("地址打开的是网页，不是音频流"));
            return;
        }
        hand(m_probe.address);
        return;
    }
    // With maxDepth 3, a playlist probed at depth 3 fails instead of opening its entries.
    if (m_probe.depth >= m_limits.maxDepth) {
        probeFailed(QStringLiteral("播放列表嵌套过深（超过 %1 层）").arg(m_limits.maxDepth));
        return;
    }
    const QStringList addresses = parse.addresses();
    if (addresses.isEmpty()) {
        probeFailed(QStringLiteral("播放列表里没有可播放的地址"));
        return;
    }
    // Children inherit the ancestors plus every URL this probe's redirects visited, so an entry
    // leading back to any of them is caught as a loop.
    QStringList chain = m_probe.playlistChain;
    for (const QString& visited : std::as_const(m_visited))
        if (!chain.contains(visited))
            chain.append(visited);
    QList<Pending> children;
    for (const QString& address : addresses)
        children.append(Pending{address, m_probe.depth + 1, chain});
    // Entries go ahead of the remaining queue in playlist order, so a playlist is tried entry by
    // entry before its siblings.
    m_queue = children + m_queue;
    advance();
}

void StreamResolver::abortReply()
{
    m_timer.stop();
    if (QNetworkReply* reply = m_reply) {
        // Cleared first, so every check against m_reply fails from now on.
        m_reply = nullptr;
        reply->disconnect(this);
        // Not from inside the reply's own signal: Qt reports an error twice if a reply is
        // aborted while it delivers its headers. One turn of the event loop later is fine.
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                reply->abort();
                reply->deleteLater();
            },
            Qt::QueuedConnection);
    }
}

QString StreamResolver::normalized(const QUrl& url)
{
    return url.adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment)
        .toString(QUrl::FullyEncoded);
}

} // namespace tavirel
