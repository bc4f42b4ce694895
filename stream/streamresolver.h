#pragma once
// Turns a station address into the stream addresses the engine can open, one at a time.
//
// An http(s) address may be a stream or a playlist (ASX, [Reference], PLS, M3U), possibly
// pointing at further playlists. The resolver fetches it with bounds (size, redirects,
// timeouts), decides from the Content-Type and the first bytes, and for a stream stops
// reading at once and hands over the address as given: a direct stream costs one round
// trip. Playlists are expanded in place, entry by entry and reference by reference, and
// only as far as needed for the next candidate, so a slow or dead reference further down
// never delays the first. Addresses of other schemes (mms://, rtsp://) pass straight
// through without any network access.
//
// Threads: lives on the thread that created it (the UI thread); all network work is
// asynchronous (HttpProbe sockets, DNS by c-ares on this thread's loop). No call blocks.

#include "stream/failure.h"
#include "stream/openedstream.h"
#include "stream/titletext.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <memory>

namespace tavirel {

class HttpProbe;

struct ResolverLimits
{
    qint64 maxBytes = 256 * 1024; // longest playlist read; more is a failure
    int maxRedirects = 5;
    int maxDepth = 3; // playlists within playlists, the station's own counting as the first
    // From sending the request until the connection is up and the request written.
    std::chrono::milliseconds connectTimeout{10000};
    // Longest silence of the server once connected: until the answer starts, and between
    // two pieces of it.
    std::chrono::milliseconds readTimeout{10000};
    // Bytes looked at to tell a stream from a playlist when the Content-Type does not say.
    qsizetype sniffBytes = 512;
    // Hand an mms:// address over as mmsh:// (MMS over HTTP) first and as mmst:// (MMS over
    // TCP) second. Given mms://, libVLC tries MMS over TCP twice before MMS over HTTP, each
    // time for ten times its --mms-timeout (5 s): a server that accepts on the MMS port and
    // says nothing costs 100 s before the first sound. Over HTTP the player reads the stream
    // itself; servers that speak only MMS over TCP get libVLC's mmst:// after that.
    bool mmshFirst = true;
};

class StreamResolver : public QObject
{
    Q_OBJECT
public:
    explicit StreamResolver(QObject* parent = nullptr, ResolverLimits limits = {});
    ~StreamResolver() override;

    // Starts over with a station address; whatever was under way is dropped silently.
    // The first candidateReady() or exhausted() follows later, never from inside this call.
    void start(const QString& address);
    // Asks for the candidate after the last one handed out (because it failed).
    void next();
    // Drops everything under way; no further signal until the next start().
    void cancel();

    // The connection the last candidate was found a stream on, when it is still open and
    // the candidate is `address`: reading the stream from it saves asking the station
    // again. Null otherwise; each is handed out once.
    std::shared_ptr<OpenedStream> takeOpenedStream(const QString& address);
    // Where the station broadcasts from: the hint for playlists in a legacy encoding.
    void setRegion(TitleRegion region) { m_region = region; }

    bool isBusy() const { return m_busy; }
    // The title the playlist gives the entry of the last candidate handed out (the
    // playlist's own title when the entry has none, the outer playlist's when a nested one
    // has neither); empty when it came from no playlist or none has a title.
    QString candidateTitle() const { return m_candidateTitle; }
    // Why the last address failed here (none, if none did), and how many failed since
    // start(): a caller that failed a candidate itself can tell whether the resolver
    // failed another one after it.
    Fault lastFailure() const { return m_lastFailure; }
    int failureCount() const { return m_failures; }

Q_SIGNALS:
    // The next address to hand to the engine.
    void candidateReady(const QString& address);
    // No candidate (left): `reason` says why the last one tried here failed
    // (Failure::NothingPlayable when none failed here).
    void exhausted(tavirel::Fault reason);

private:
    struct Pending
    {
        QString address;
        int depth = 0;             // 0: the station address itself
        QStringList playlistChain; // the playlists this address was found in, outermost first
        bool asGiven = false;      // no mmsh:// variant first: it was tried already
        bool isStream = false;     // known to be a stream: handed over without a look
        QString title;             // its playlist entry's title
    };

    void scheduleAdvance();
    void advance();
    void fetch(const QUrl& url);
    void onHeaders();
    void onBody();
    void onFinished();
    void noteFailure(Fault fault);
    void probeFailed(Fault reason);
    void probeIsStream();
    void probeIsPlaylist(const QByteArray& body, const QString& contentType, const QUrl& url);
    void abortProbe();
    void hand(const QString& address);
    static QString normalized(const QUrl& url);

    ResolverLimits m_limits;
    quint64 m_generation = 0;
    bool m_busy = false;

    QList<Pending> m_queue; // front first
    QSet<QString> m_handedOut;
    QString m_candidateTitle;
    TitleRegion m_region = TitleRegion::Unknown;
    Fault m_lastFailure;
    int m_failures = 0;

    // The fetch under way.
    QPointer<HttpProbe> m_http;
    Pending m_probe;
    QStringList m_visited; // normalised addresses of this probe, one per redirect
    int m_redirects = 0;
    bool m_sniffed = false; // the first bytes showed text: read to the end
    QByteArray m_body;
    // The last stream candidate's connection, until the player takes it.
    std::shared_ptr<OpenedStream> m_opened;
    QString m_openedAddress;
};

} // namespace tavirel
