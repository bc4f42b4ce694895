/*
 * One attempt to play one address. start() builds a VlcEngine. For an MMS-over-HTTP address, or an
 * http/https address with a host, it also builds a reader that fills an AudioPipe for the engine
 * to read, but only when readHttpStreams is set. Engine events come in through onEngineEvent.
 * Reader signals come in through lambdas that first check they are from the current reader. Both
 * drive one State and emit started at most once, then ended or failed. fail() lets go of the
 * engine and readers, and onEngineEvent drops every event after it.
 */
#include "player/playersession.h"

#include "core/logging.h"
#include "stream/audiopipe.h"
#include "stream/mmshreader.h"
#include "stream/streamreader.h"

#include <QUrl>
#include <algorithm>

namespace tavirel::player {

using Kind = EngineEvent::Kind;

PlayerSession::PlayerSession(const EngineConfig& config, QString address, QObject* parent,
                             SessionOptions options)
    : QObject(parent), m_config(config), m_options(options), m_address(std::move(address))
{
    // Armed by onPlaying while no audio track is known. If still none after NoAudioGraceMs while
    // buffering or playing, the attempt fails as NotAudio.
    m_noAudio.setSingleShot(true);
    m_noAudio.setInterval(NoAudioGraceMs);
    connect(&m_noAudio, &QTimer::timeout, this, &PlayerSession::onNoAudioTimeout);
}

PlayerSession::~PlayerSession()
{
    releaseEngine();
}

void PlayerSession::releaseEngine()
{
    m_noAudio.stop();
    // Each reader is disconnected before release, so its late signals no longer reach this
    // session. Readers go before m_engine is reset, so the pipe is ended first.
    if (HttpStreamReader* reader = std::exchange(m_reader, nullptr)) {
        reader->disconnect(this);
        reader->release(); // ends the pipe: libVLC's read returns at once
    }
    if (MmshStreamReader* reader = std::exchange(m_mmshReader, nullptr)) {
        reader->disconnect(this);
        reader->release();
    }
    m_engine.reset();
}

void PlayerSession::start(std::shared_ptr<OpenedStream> opened)
{
    // Runs once: a second call, or a call after the state has left Idle, does nothing.
    if (m_engine || m_state != State::Idle)
        return;
    const QUrl url(m_address.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // Without a pipe, libVLC opens the address itself and `opened` is not used. The MMSH reader
    // never takes `opened`.
    const bool mmsh = m_options.readHttpStreams && MmshStreamReader::handles(url);
    if (mmsh || (m_options.readHttpStreams && (scheme == u"http" || scheme == u"https") &&
                 !url.host().isEmpty()))
        m_pipe = std::make_shared<AudioPipe>();
    m_engine = std::make_unique<VlcEngine>(
        m_config, m_address, this, [this](const EngineEvent& ev) { onEngineEvent(ev); }, m_pipe);
    if (mmsh)
        startMmshReader(url);
    else if (m_pipe)
        startReader(std::move(opened));
    m_engine->setVolume(m_volume);
    m_engine->setMuted(m_muted);
    // Connecting is set before the engine starts, so the engine's first Opening event changes
    // nothing.
    setState(State::Connecting);
    if (m_engine)
        m_engine->start();
}

void PlayerSession::startReader(std::shared_ptr<OpenedStream> opened)
{
    StreamReaderOptions o;
    o.region = m_options.region;
    o.starveAfter = m_options.starveAfter;
    o.stallTimeout = m_options.stallTimeout;
    const QUrl url(m_address.trimmed(), QUrl::TolerantMode);
    m_reader = HttpStreamReader::create(url, o, m_pipe, std::move(opened));
    // Queued from the network thread; a released reader's last signals may still come,
    // so each checks that it is from the current reader.
    HttpStreamReader* r = m_reader;
    connect(r, &HttpStreamReader::titleChanged, this, [this, r](const QString& title) {
        if (r != m_reader)
            return;
        m_readerTitles = true;
        onTitle(title);
    });
    connect(r, &HttpStreamReader::starving, this, [this, r](bool starving) {
        if (r == m_reader)
            onStarving(starving);
    });
    // The reader found a file rather than a stream. The engine is rebuilt without the pipe.
    connect(r, &HttpStreamReader::fileOfKnownLength, this, [this, r] {
        if (r == m_reader)
            handOverToEngine();
    });
    connect(r, &HttpStreamReader::failed, this, [this, r](Failure reason, int detail) {
        if (r == m_reader)
            fail(reason, detail);
    });
    r->start();
}

// MMS over HTTP, read here: the stream's ASF header and packets go to libVLC's demuxer.
void PlayerSession::startMmshReader(const QUrl& url)
{
    StreamReaderOptions o;
    o.region = m_options.region;
    o.starveAfter = m_options.starveAfter;
    o.stallTimeout = m_options.stallTimeout;
    m_mmshReader = MmshStreamReader::create(url, o, m_pipe);
    MmshStreamReader* r = m_mmshReader;
    connect(r, &MmshStreamReader::titleChanged, this, [this, r](const QString& title) {
        if (r != m_mmshReader)
            return;
        m_readerTitles = true;
        onTitle(title);
    });
    connect(r, &MmshStreamReader::starving, this, [this, r](bool starving) {
        if (r == m_mmshReader)
            onStarving(starving);
    });
    connect(r, &MmshStreamReader::failed, this, [this, r](Failure reason, int detail) {
        if (r == m_mmshReader)
            fail(reason, detail);
    });
    r->start();
}

// A file rather than a live stream: libVLC fetches it itself, so that it can seek in it.
void PlayerSession::handOverToEngine()
{
    if (m_state == State::Failed)
        return;
    qCDebug(lcPlayer).noquote() << "a file of known length, handed to libVLC:" << m_address;
    // This also releases the reader. The new engine gets no pipe, and the state stays as it was
    // (usually Connecting).
    releaseEngine();
    m_pipe.reset();
    m_engine = std::make_unique<VlcEngine>(m_config, m_address, this,
                                           [this](const EngineEvent& ev) { onEngineEvent(ev); });
    // A fresh engine knows nothing of the old one's settings, so volume and mute are applied
    // again.
    m_engine->setVolume(m_volume);
    m_engine->setMuted(m_muted);
    m_engine->start();
}

void PlayerSession::onStarving(bool starving)
{
    // A paused session ignores starvation both ways. After Failed, the readers are gone anyway.
    if (m_state == State::Failed || m_state == State::Paused)
        return;
    if (starving) {
        // libVLC plays out what it has and then waits in a read without a word: the
        // reader's silence is the stall.
        if (m_state != State::Playing)
            return;
        m_starved = true;
        // -1 tells listeners the fill level is unknown, unlike libVLC's 0–100.
        m_buffer = -1; // not known
        Q_EMIT bufferChanged(m_buffer);
        setState(State::Buffering);
    } else if (std::exchange(m_starved, false) && m_state == State::Buffering) {
        m_buffer = 100;
        Q_EMIT bufferChanged(m_buffer);
        enterPlaying();
    }
}

void PlayerSession::setPaused(bool paused)
{
    if (m_engine)
        m_engine->setPaused(paused);
}

void PlayerSession::setVolume(int volume)
{
    // Stored even with no engine yet, and start() applies it. For example, 150 becomes 100 and -5
    // becomes 0.
    m_volume = std::clamp(volume, 0, 100);
    if (m_engine)
        m_engine->setVolume(m_volume);
}

void PlayerSession::setMuted(bool muted)
{
    m_muted = muted;
    if (m_engine)
        m_engine->setMuted(muted);
}

void PlayerSession::setPosition(double position)
{
    if (m_engine && seekable())
        m_engine->setPosition(position);
}

// Mutes only the engine. m_muted is untouched, so a later setMuted or a new engine uses the
// listener's own setting.
void PlayerSession::silence()
{
    if (m_engine)
        m_engine->setMuted(true);
}

void PlayerSession::setState(State state)
{
    // Repeated states emit nothing, so listeners see only changes.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void PlayerSession::fail(Failure reason, int detail)
{
    // Only the first failure is kept and reported; later calls return here.
    if (m_state == State::Failed)
        return;
    m_reason = reason;
    m_detail = detail;
    qCDebug(lcPlayer) << "attempt failed:" << failureName(reason);
    releaseEngine();
    setState(State::Failed);
    Q_EMIT failed(reason);
}

void PlayerSession::onEngineEvent(const EngineEvent& ev)
{
    // The engine delivers nothing once it is let go; a failed attempt has let it go.
    if (m_state == State::Failed)
        return;
    switch (ev.kind) {
    case Kind::Ready:
        return onReady(ev.value, ev.text);
    case Kind::SetupFailed:
        // libVLC could not set up the media at all; this is reported the same as a failed open.
        return fail(Failure::CannotOpen);
    case Kind::TitleChanged:
        // A stream read here has its titles from the reader, in every encoding.
        if (m_readerTitles)
            return;
        // libVLC's own (an ASF header's, mostly): legacy CJK bytes that came as Latin-1 are
        // read again; a title that reads as nothing shows as none.
        return onTitle(repairEngineTitle(ev.text, m_options.region).value_or(QString()));
    case Kind::Opening:
        return setState(State::Connecting);
    case Kind::Buffering:
        return onBuffering(ev.value);
    case Kind::Playing:
        return onPlaying();
    case Kind::Paused:
        return setState(State::Paused);
    case Kind::Stopped:
        // Also follows an error; the attempt has failed by then and hears no more.
        return setState(State::Stopped);
    case Kind::EndReached:
        return onEndReached();
    case Kind::Error:
        // An error with no cause from the engine is reported as CannotOpen.
        return fail(ev.failure != Failure::None ? ev.failure : Failure::CannotOpen);
    case Kind::PausableChanged:
        m_canPause = ev.value != 0;
        return;
    case Kind::SeekableChanged:
        return updateSeekable(ev.value != 0, m_length);
    case Kind::LengthChanged:
        return updateSeekable(m_seekable, int64_t(ev.value));
    case Kind::PositionChanged:
        m_position = ev.value;
        Q_EMIT positionChanged(ev.value);
        return;
    case Kind::AudioTrackAdded:
        return onAudioTrack();
    }
}

void PlayerSession::onReady(double rate, const QString& engineAddress)
{
    m_rate = rate;
    m_engineAddress = engineAddress;
}

void PlayerSession::onTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged(title);
}

void PlayerSession::onBuffering(double percent)
{
    // For example, 37.8 becomes 37. bufferChanged fires only when the whole percent changes.
    const int pct = std::clamp(int(percent), 0, 100);
    if (pct != m_buffer) {
        m_buffer = pct;
        Q_EMIT bufferChanged(pct);
    }
    if (m_state == State::Paused)
        return;
    // A full buffer counts as sound only after libVLC has said Playing once. Before that, 100
    // changes nothing, and so does 0.
    if (m_playingSeen && pct >= 100)
        enterPlaying();
    else if (pct > 0 && pct < 100)
        setState(State::Buffering);
}

void PlayerSession::onPlaying()
{
    m_playingSeen = true;
    // libVLC's Playing alone is not sound. Until the buffer has reported 100, the session shows
    // Buffering, and onBuffering enters Playing later.
    if (m_buffer >= 100)
        enterPlaying();
    else
        setState(State::Buffering);
    if (m_audioTracks == 0)
        m_noAudio.start();
}

void PlayerSession::enterPlaying()
{
    setState(State::Playing);
    // started is emitted once per session, so playing again after a rebuffer does not repeat it.
    if (!m_startedSent) {
        m_startedSent = true;
        Q_EMIT started();
    }
}

void PlayerSession::onEndReached()
{
    // An end with no audio track ever seen is a NotAudio failure, not an ended stream.
    if (m_audioTracks == 0)
        return fail(Failure::NotAudio);
    // The engine is let go before ended is emitted, so listeners of ended find it already gone.
    releaseEngine();
    setState(State::Stopped);
    Q_EMIT ended();
}

void PlayerSession::onAudioTrack()
{
    // Stopping the timer here means the NotAudio check only fires when no track has arrived.
    ++m_audioTracks;
    m_noAudio.stop();
}

void PlayerSession::onNoAudioTimeout()
{
    // The state is checked again because a pause or stop can come between the timer starting and
    // firing.
    if (m_audioTracks == 0 && (m_state == State::Buffering || m_state == State::Playing))
        fail(Failure::NotAudio);
}

void PlayerSession::updateSeekable(bool seekable, int64_t length)
{
    // seekableChanged is emitted only when the answer of seekable() changes, not on every length
    // or flag update.
    const bool was = this->seekable();
    m_seekable = seekable;
    m_length = length;
    if (was != this->seekable())
        Q_EMIT seekableChanged(this->seekable());
}

} // namespace tavirel::player
