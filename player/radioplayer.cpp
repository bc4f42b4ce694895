/*
 * Turns the listener's commands into calls on the PlaybackController and keeps at most one
 * PlayerSession, the current attempt, which the controller's startEngine and stopEngine signals
 * open and drop. Each session's signals go to the controller tagged with their attempt number, and
 * to this player's own signals. refresh() merges the controller's status with what only the
 * session knows (a pause, the stream's title) and the station's caption, and emits statusChanged
 * only when the state or its text changes. Once shutdown() has run, playStation, play, stop and
 * openAttempt return at once.
 */
#include "player/radioplayer.h"

#include "core/logging.h"
#include "stations/catalogue.h"

#include <algorithm>

namespace tavirel {

using player::PlayerSession;
using player::State;

RadioPlayer::RadioPlayer(RadioPlayerOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)),
      m_controller(this, m_options.timings, m_options.limits)
{
    // Registered so these types can travel in queued signal connections.
    qRegisterMetaType<player::State>();
    qRegisterMetaType<Failure>();
    qRegisterMetaType<Fault>();
    PlayerSession::warmUp();
    connect(&m_controller, &PlaybackController::startEngine, this, &RadioPlayer::openAttempt);
    connect(&m_controller, &PlaybackController::stopEngine, this, [this] { dropAttempt(); });
    connect(&m_controller, &PlaybackController::statusChanged, this, &RadioPlayer::refresh);
    // Takes the controller's first status, so m_status and m_text are set before any signal
    // arrives.
    refresh();
}

RadioPlayer::~RadioPlayer()
{
    // The session hands its engine to a teardown thread; nothing here waits.
    m_controller.disconnect(this);
    m_session.reset();
}

void RadioPlayer::setUrl(const QString& url)
{
    // With an empty caption, regionOf can still find the region by the address alone.
    playStation({}, url);
}

void RadioPlayer::playStation(const QString& caption, const QString& url)
{
    if (m_shutDown)
        return;
    m_url = url;
    m_station = caption;
    // Set before play(), because openAttempt copies m_region into each new session's options.
    m_region = regionOf(caption, url);
    Q_EMIT urlChanged(url);
    Q_EMIT stationChanged(caption, url);
    m_controller.setRegion(m_region);
    m_controller.play(url);
}

void RadioPlayer::play()
{
    if (m_shutDown)
        return;
    // A paused session resumes on its own connection; no new attempt goes through the controller.
    if (m_session && m_session->state() == State::Paused) {
        m_session->setPaused(false);
        return;
    }
    // Nothing is started until an address has been put.
    if (!m_url.isEmpty())
        m_controller.play(m_url);
}

void RadioPlayer::pause()
{
    // A live stream cannot hold its place: pausing it is stopping it.
    if (m_session && m_session->state() == State::Playing && m_session->canPause())
        m_session->setPaused(true);
    else if (isActive())
        stop();
}

void RadioPlayer::playPause()
{
    // isRunning() leaves out Paused, so the button on a paused stream goes to play(), which
    // resumes it.
    if (isRunning())
        pause();
    else
        play();
}

void RadioPlayer::stop()
{
    if (m_shutDown)
        return;
    m_controller.stop();
}

void RadioPlayer::seek(double position)
{
    // seekable() also needs a known length greater than 0, so a live stream is never moved.
    if (!m_session || !m_session->seekable())
        return;
    // 1.3 becomes 1.0, and seeked() carries the clamped value.
    position = std::clamp(position, 0.0, 1.0);
    m_session->setPosition(position);
    Q_EMIT seeked(position);
}

void RadioPlayer::shutdown()
{
    if (m_shutDown)
        return;
    // Sound stops now rather than when the controller's stop leads to the session being dropped.
    if (m_session)
        m_session->silence();
    m_controller.stop();
    // Set last. From here on no new address or attempt is taken.
    m_shutDown = true;
}

bool RadioPlayer::isRunning() const
{
    // Judged on the merged status, so a pause that only the session knows about counts as not
    // running.
    switch (m_status.state) {
    case State::Connecting:
    case State::Buffering:
    case State::Playing:
    case State::Reconnecting:
        return true;
    default:
        return false;
    }
}

bool RadioPlayer::isActive() const
{
    return isRunning() || m_status.state == State::Paused;
}

void RadioPlayer::setVolume(int volume)
{
    // 150 becomes 100. The value is kept even without a session, because openAttempt hands it to
    // each new one. An unchanged value emits nothing.
    volume = std::clamp(volume, 0, 100);
    if (volume == m_volume)
        return;
    m_volume = volume;
    if (m_session)
        m_session->setVolume(volume);
    Q_EMIT volumeChanged(volume);
}

void RadioPlayer::setMuted(bool muted)
{
    // As with the volume, kept for the next session, and silent when unchanged.
    if (muted == m_muted)
        return;
    m_muted = muted;
    if (m_session)
        m_session->setMuted(muted);
    Q_EMIT mutedChanged(muted);
}

TitleRegion RadioPlayer::regionOf(const QString& caption, const QString& url)
{
    const stations::Entry* group = stations::Catalogue::builtIn().topLevelGroupOf(url, caption);
    if (!group)
        return TitleRegion::Unknown;
    // Trimmed, then compared with the three known top-level captions; any other group gives
    // Unknown.
    const QString name = group->caption.trimmed();
    if (name == u"国内电台")
        return TitleRegion::Mainland;
    if (name == u"港澳台电台")
        return TitleRegion::HongKongTaiwan;
    if (name == u"国外电台")
        return TitleRegion::Abroad;
    return TitleRegion::Unknown;
}

bool RadioPlayer::waitForTeardown(int timeoutMs)
{
    return PlayerSession::waitForTeardown(timeoutMs);
}

void RadioPlayer::openAttempt(quint64 attempt, const QString& address)
{
    // Dropping first keeps at most one session and cuts the old one's signals before the new one
    // is connected; after shutdown() only the drop happens.
    dropAttempt();
    if (m_shutDown)
        return;
    // The configured options, except region and stall timeout, which come from the station and the
    // player's buffering timeout.
    player::SessionOptions session = m_options.session;
    session.region = m_region;
    session.stallTimeout = m_options.timings.bufferingTimeout;
    // No QObject parent: m_session alone owns it.
    m_session = std::make_unique<PlayerSession>(m_options.engine, address, nullptr, session);
    PlayerSession* s = m_session.get();
    // Set before start(); the session applies them once its engine exists.
    s->setVolume(m_volume);
    s->setMuted(m_muted);
    // Every report carries this attempt's number: the controller ignores whatever a
    // replaced session still says. Playing again after a rebuffer in the middle of the
    // stream is sound coming back on the same connection, which ends the stall watchdog.
    PlaybackController* c = &m_controller;
    connect(s, &PlayerSession::stateChanged, this, [this, c, s, attempt](State state) {
        // The percent is read at the change into Buffering; later steps come through
        // bufferChanged.
        if (state == State::Buffering)
            c->engineBuffering(attempt, s->bufferPercent());
        else if (state == State::Playing)
            c->engineAudio(attempt);
        refresh(); // a pause shows here, not in the controller
    });
    connect(s, &PlayerSession::bufferChanged, this,
            [c, attempt](int percent) { c->engineBuffering(attempt, percent); });
    connect(s, &PlayerSession::started, this, [c, attempt] { c->engineAudio(attempt); });
    connect(s, &PlayerSession::ended, this, [c, attempt] { c->engineEnded(attempt); });
    // The detail (an HTTP status, say) is read when the failure is reported and travels with it as
    // one Fault.
    connect(s, &PlayerSession::failed, this, [c, s, attempt](Failure reason) {
        c->engineFailed(attempt, Fault{reason, s->failDetail()});
    });
    // The title does not go to the controller; refresh() copies it into the status itself.
    connect(s, &PlayerSession::titleChanged, this, [this](const QString& title) {
        Q_EMIT titleChanged(title);
        refresh();
    });
    connect(s, &PlayerSession::seekableChanged, this, &RadioPlayer::seekableChanged);
    connect(s, &PlayerSession::positionChanged, this, &RadioPlayer::positionChanged);
    // Emitted before start(), so a listener can connect before the attempt begins.
    Q_EMIT attemptStarted(s);
    // Hands start() the stream the controller has already opened for this address, if any, so that
    // answer is read instead of being requested again.
    s->start(m_controller.takeOpenedStream(address));
}

void RadioPlayer::dropAttempt()
{
    if (!m_session)
        return;
    // Cut before the reset, so nothing the dying session sends reaches the controller.
    m_session->disconnect(this);
    // Read now, since the session is gone after the reset; views hear seekable false and an empty
    // title only if they had something, and position 0 every time.
    const bool couldSeek = m_session->seekable();
    const bool hadTitle = !m_session->title().isEmpty();
    m_session.reset();
    if (couldSeek)
        Q_EMIT seekableChanged(false);
    if (hadTitle)
        Q_EMIT titleChanged({});
    Q_EMIT positionChanged(0);
    // Without the session, no pause or title of its own is merged in, so the status may change.
    refresh();
}

void RadioPlayer::refresh()
{
    player::Status status = m_controller.status();
    // Only while the controller says Playing: the session's pause replaces that state, and its
    // title is copied in either way.
    if (m_session && status.state == State::Playing) {
        if (m_session->state() == State::Paused)
            status.state = State::Paused;
        status.title = m_session->title();
    }
    // The caption is kept only while something plays or is held, and is cleared from the status in
    // every other state.
    if (status.state == State::Playing || status.state == State::Paused)
        status.station = m_station;
    // Equal statuses, for example the same buffer percent reported twice, change nothing.
    if (status == m_status)
        return;
    const State before = m_status.state;
    m_status = status;
    const QString text = player::statusText(status);
    // m_status is stored even when nothing is emitted. A title arriving while Paused changes the
    // status but not the state or the text, so no signal goes out.
    if (text == m_text && status.state == before)
        return;
    m_text = text;
    qCDebug(lcPlayer) << "status:" << text;
    Q_EMIT statusChanged(status.state, text);
}

} // namespace tavirel
