/*
 * Turns a station address into playable candidates one at a time. A queue of pending addresses is
 * taken in order: addresses that are not http(s) are handed out directly, with mms split into an
 * mmsh and an mmst try, while HTTP ones are fetched with an HttpProbe whose head and first bytes
 * decide between a stream, a playlist, a web page or a failure. A playlist's addresses go to the
 * front of the queue, one level deeper, carrying the chain of playlists that led to them. Each
 * candidate is announced by candidateReady; the owner calls next() for another, and exhausted
 * reports the last failure once the queue runs dry. A generation counter, bumped by cancel(),
 * turns queued work from an earlier start() into no-ops.
 */
#include "stream/streamresolver.h"

#include "core/logging.h"
#include "stream/httpprobe.h"
#include "stream/playlist.h"
#include "stream/streamreader.h"

#include <QHash>
#include <QTcpSocket>
#include <utility>

namespace tavirel {

namespace {

QString mimeOf(const QString& contentType)
{
    // Strips parameters, so "Audio/MPEG; charset=x" gives "audio/mpeg"; with no ';' indexOf
    // returns -1 and left(-1) keeps the whole string.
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
    // An exact match against the list, so the caller passes a mime already lowercased and stripped
    // by mimeOf.
    return types.contains(mime);
}

// Types that only ever carry a stream. video/x-ms-asf is not among them: servers send
// both ASF streams and ASX files under it, so its bytes decide.
bool isStreamMime(const QString& mime)
{
    if (isPlaylistMime(mime))
        return false;
    // application/octet-stream says nothing about the content either, so the body sniffing
    // decides.
    if (mime == u"video/x-ms-asf" || mime == u"application/octet-stream")
        return false;
    // Any other audio/ or video/ type counts as a stream, along with a few named application
    // types.
    return mime.startsWith(u"audio/") || mime.startsWith(u"video/") || mime == u"application/ogg" ||
           mime == u"application/vnd.ms.wms-hdr.asfv1" || mime == u"application/x-mms-framed";
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

StreamResolver::StreamResolver(QObject* parent, ResolverLimits limits)
    : QObject(parent), m_limits(limits)
{
}

StreamResolver::~StreamResolver()
{
    abortProbe();
}

void StreamResolver::start(const QString& address)
{
    // Bumps the generation, so advance calls posted by an earlier run are dropped, and clears the
    // queue, the handed-out set and the failure record.
    cancel();
    m_busy = true;
    // One pending entry at depth 0 with an empty playlist chain.
    m_queue = {Pending{address, 0, {}}};
    scheduleAdvance();
}

void StreamResolver::next()
{
    // Nothing to do when idle, or while a probe runs: that probe ends by handing out a candidate
    // or failing on its own.
    if (!m_busy || m_http)
        return;
    scheduleAdvance();
}

void StreamResolver::cancel()
{
    // Lambdas queued by scheduleAdvance or probeIsStream captured the old value and now return
    // without effect.
    ++m_generation;
    abortProbe();
    m_opened.reset();
    m_openedAddress.clear();
    m_queue.clear();
    m_handedOut.clear();
    m_candidateTitle.clear();
    m_lastFailure = {};
    m_failures = 0;
    m_busy = false;
}

void StreamResolver::scheduleAdvance()
{
    const quint64 generation = m_generation;
    // Queued rather than called, so candidateReady or exhausted never fires inside the caller's
    // own start() or next().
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
    // Skipped or looping entries continue the loop; every other path leaves with a candidate
    // handed out, a fetch started, or the exhausted signal.
    while (!m_queue.isEmpty()) {
        m_probe = m_queue.takeFirst();
        const QUrl url(m_probe.address.trimmed(), QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        if (scheme != u"http" && scheme != u"https") {
            if (scheme == u"mms" && m_limits.mmshFirst && !m_probe.asGiven) {
                // Over HTTP (read by the player itself), then over TCP (libVLC's).
                const QString trimmed = m_probe.address.trimmed();
                Pending overTcp = m_probe;
                overTcp.asGiven = true;
                overTcp.address = QStringLiteral("mmst") + trimmed.mid(3);
                m_queue.prepend(overTcp);
                m_probe.address = QStringLiteral("mmsh") + trimmed.mid(3);
            }
            // An address reached through several playlists is handed out only once.
            if (m_handedOut.contains(m_probe.address))
                continue;
            hand(m_probe.address);
            return;
        }
        if (m_handedOut.contains(m_probe.address))
            continue;
        // Entries from a "[Reference]" file are handed out without a fetch.
        if (m_probe.isStream) {
            hand(m_probe.address);
            return;
        }
        // A URL already in the chain of playlists that led here would fetch itself again.
        if (m_probe.playlistChain.contains(normalized(url))) {
            qCInfo(lcPlayer) << "playlist refers to itself:" << url.toDisplayString();
            noteFailure(Fault{Failure::PlaylistLoop});
            continue;
        }
        // Redirect counting and loop tracking start afresh for each address fetched.
        m_redirects = 0;
        m_visited = {normalized(url)};
        fetch(url);
        return;
    }
    m_busy = false;
    // The last recorded failure, or NothingPlayable when none was noted.
    Q_EMIT exhausted(m_lastFailure ? m_lastFailure : Fault{Failure::NothingPlayable});
}

void StreamResolver::hand(const QString& address)
{
    // Recorded before the signal, so a duplicate later in the queue is skipped.
    m_handedOut.insert(address);
    m_candidateTitle = m_probe.title;
    Q_EMIT candidateReady(address);
}

void StreamResolver::fetch(const QUrl& url)
{
    abortProbe();
    // A connection kept for an earlier candidate the owner never took is dropped here.
    m_opened.reset(); // a candidate left untaken
    m_openedAddress.clear();
    m_sniffed = false;
    m_body.clear();
    auto* http = new HttpProbe(this);
    m_http = http;
    connect(http, &HttpProbe::headersReceived, this, &StreamResolver::onHeaders);
    connect(http, &HttpProbe::bodyReceived, this, &StreamResolver::onBody);
    connect(http, &HttpProbe::finished, this, &StreamResolver::onFinished);
    connect(http, &HttpProbe::failed, this, [this](Failure reason) { probeFailed(Fault{reason}); });
    http->start(url, QByteArrayLiteral("Tavirel-Radio/1.0"), m_limits.connectTimeout,
                m_limits.readTimeout);
}

void StreamResolver::onHeaders()
{
    const int status = m_http->status();
    // Status 0 means no HTTP head came; onBody sniffs the bytes instead.
    if (status == 0)
        return; // no HTTP head: the bytes decide

    if (isRedirect(status)) {
        const QUrl current = m_http->url();
        const QUrl location = current.resolved(
            QUrl(QString::fromLatin1(m_http->header("location")), QUrl::TolerantMode));
        // The raw header is checked too: an empty Location resolves to the current URL, which is
        // valid.
        if (!location.isValid() || location.isEmpty() || m_http->header("location").isEmpty()) {
            probeFailed(Fault{Failure::BadRedirect});
            return;
        }
        // Pre-increment: with maxRedirects 5, the sixth redirect fails.
        if (++m_redirects > m_limits.maxRedirects) {
            probeFailed(Fault{Failure::TooManyRedirects, m_limits.maxRedirects});
            return;
        }
        const QString key = normalized(location);
        // A redirect back to an address asked during this fetch, or to a playlist that led here,
        // counts as a loop.
        if (m_visited.contains(key) || m_probe.playlistChain.contains(key)) {
            probeFailed(Fault{Failure::RedirectLoop});
            return;
        }
        m_visited.append(key);
        const QString scheme = location.scheme().toLower();
        // The probe ends in every branch below: a new fetch, a queued stream address, or a
        // failure.
        abortProbe();
        if (scheme == u"http" || scheme == u"https") {
            fetch(location);
        } else if (isStreamScheme(scheme)) {
            // A web server sending the player on to mms:// or rtsp://: that is the stream.
            Pending target{location.toString(), m_probe.depth, m_probe.playlistChain};
            target.title = m_probe.title;
            // Prepended, so advance takes it next and treats it as a non-HTTP address, splitting
            // an mms one as usual.
            m_queue.prepend(target);
            advance();
        } else {
            probeFailed(Fault{Failure::BadRedirect});
        }
        return;
    }
    if (status >= 400) {
        probeFailed(Fault{Failure::HttpStatus, status});
        return;
    }
    // SHOUTcast's "ICY 200 OK" only ever starts a stream.
    const QString mime = mimeOf(QString::fromLatin1(m_http->header("content-type")));
    // A head that neither marks a stream nor rules one out leaves the decision to onBody and
    // onFinished.
    if (m_http->isIcy() || isStreamMime(mime))
        probeIsStream();
}

void StreamResolver::onBody()
{
    if (!m_http)
        return;
    // Takes at most one byte past maxBytes: with maxBytes 65536 and 65000 bytes held, up to 537
    // more, enough to see the limit crossed.
    m_body += m_http->takeBody(m_limits.maxBytes + 1 - m_body.size());
    if (m_body.size() > m_limits.maxBytes) {
        // The detail is the limit in KiB.
        probeFailed(Fault{Failure::PlaylistTooLarge, int(m_limits.maxBytes / 1024)});
        return;
    }
    if (!m_sniffed) {
        // Binary shows in the first bytes; text needs a few hundred to be sure of.
        if (!looksLikeText(m_body)) {
            probeIsStream();
            return;
        }
        // Once sniffBytes of text have come, sniffing stops and the body is only collected until
        // the end or the limit.
        m_sniffed = m_body.size() >= m_limits.sniffBytes;
    }
}

void StreamResolver::onFinished()
{
    if (!m_http)
        return;
    // Bytes that came with the end go through onBody first; it may already decide stream or too
    // large, which clears m_http.
    onBody();
    if (!m_http)
        return; // decided by the last bytes
    const QString contentType = QString::fromLatin1(m_http->header("content-type"));
    const QUrl url = m_http->url();
    // A copy: the playlist handling ends in advance(), whose next fetch clears m_body.
    const QByteArray body = m_body;
    probeIsPlaylist(body, contentType, url);
}

void StreamResolver::noteFailure(Fault fault)
{
    m_lastFailure = fault;
    ++m_failures;
}

void StreamResolver::probeFailed(Fault reason)
{
    qCInfo(lcPlayer).noquote() << "address failed:" << m_probe.address << "-"
                               << failureName(reason.kind) << reason.detail;
    noteFailure(reason);
    abortProbe();
    advance();
}

void StreamResolver::probeIsStream()
{
    // detach hands over the probe's connection with the bytes read so far; without one, the
    // address is handed out for the player to open itself.
    std::shared_ptr<OpenedStream> opened = m_http ? m_http->detach(m_body) : nullptr;
    abortProbe();
    if (!opened)
        return hand(m_probe.address);
    // The connection goes on to carry the stream, on the reader's thread. Moved from the
    // event loop: this may run inside the socket's own readyRead, after which Qt's socket
    // code still works on the socket here.
    QMetaObject::invokeMethod(
        this,
        [this, opened, generation = m_generation, address = m_probe.address] {
            if (generation != m_generation)
                return; // started over meanwhile: the connection is dropped
            if (QTcpSocket* socket = opened->socket)
                socket->moveToThread(HttpStreamReader::networkThread());
            m_opened = opened;
            m_openedAddress = address;
            hand(address);
        },
        Qt::QueuedConnection);
}

std::shared_ptr<OpenedStream> StreamResolver::takeOpenedStream(const QString& address)
{
    // Given only for the address it was opened for, and only once.
    if (!m_opened || address != m_openedAddress)
        return nullptr;
    m_openedAddress.clear();
    return std::exchange(m_opened, nullptr);
}

void StreamResolver::probeIsPlaylist(const QByteArray& body, const QString& contentType,
                                     const QUrl& url)
{
    abortProbe();
    const PlaylistParse parse = parsePlaylist(body, contentType, url, m_region);
    if (!parse.isPlaylist()) {
        const QString mime = mimeOf(contentType);
        // Not a playlist: an HTML page fails as WebPage; anything else is handed out as it stands
        // for the player to try.
        if (mime == u"text/html" || looksLikeHtml(decodePlaylistText(body, contentType).text)) {
            probeFailed(Fault{Failure::WebPage});
            return;
        }
        hand(m_probe.address);
        return;
    }
    // Depth counts playlists passed through: with maxDepth 3, a playlist found at depth 3 fails.
    if (m_probe.depth >= m_limits.maxDepth) {
        probeFailed(Fault{Failure::PlaylistTooDeep, m_limits.maxDepth});
        return;
    }
    const QStringList addresses = parse.addresses();
    if (addresses.isEmpty()) {
        probeFailed(Fault{Failure::EmptyPlaylist});
        return;
    }
    // The children's chain adds every address this fetch went through, redirects included, so a
    // child leading back to any of them is caught as a loop.
    QStringList chain = m_probe.playlistChain;
    for (const QString& visited : std::as_const(m_visited))
        if (!chain.contains(visited))
            chain.append(visited);
    // Each address with the title of the first entry that names it.
    QHash<QString, QString> titles;
    for (const PlaylistEntry& entry : parse.entries) {
        const QString title = !entry.title.isEmpty()   ? entry.title
                              : !parse.title.isEmpty() ? parse.title
                                                       : m_probe.title;
        for (const QString& reference : entry.references)
            titles.insert(reference, titles.value(reference, title));
    }
    QList<Pending> children;
    for (const QString& address : addresses) {
        Pending child{address, m_probe.depth + 1, chain};
        child.title = titles.value(address);
        // A media server's "[Reference]" file points at its own streams, which it serves
        // over MMS-over-HTTP only to a media player's request; asked by us, it may answer
        // with the same file again. Those references go to the engine unprobed.
        child.isStream = parse.format == PlaylistFormat::Reference;
        children.append(child);
    }
    // Children go before the rest of the queue, so a playlist's entries are all tried before its
    // siblings.
    m_queue = children + m_queue;
    advance();
}

void StreamResolver::abortProbe()
{
    if (HttpProbe* http = m_http) {
        m_http = nullptr;
        // Disconnected first, so abort cannot deliver failed or finished into this resolver.
        http->disconnect(this);
        http->abort();
        // Not at once: this may run inside one of the probe's own signals.
        http->deleteLater();
    }
}

QString StreamResolver::normalized(const QUrl& url)
{
    return url.adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment)
        .toString(QUrl::FullyEncoded);
}

} // namespace tavirel
