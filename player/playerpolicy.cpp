#include "player/playerpolicy.h"

#include "widgets/mediaplayer.h"

namespace tavirel {


using player::PlayerSession;
using player::State;

PlayerPolicy::PlayerPolicy(MediaPlayer* player, PlaybackTimings timings, ResolverLimits limits)
    : QObject(player), m_player(player), m_controller(this, timings, limits)
{
    connect(&m_controller, &PlaybackController::startEngine, this, &PlayerPolicy::onStartEngine);
    connect(&m_controller, &PlaybackController::stopEngine, this, &PlayerPolicy::onStopEngine);
    m_player->setPutHandler([this](const QString& url) {
        ++m_puts;
        m_controller.play(url);
    });
    connect(&m_controller, &PlaybackController::stateChanged, this, &PlayerPolicy::showStatus);
    connect(&m_controller, &PlaybackController::statusTextChanged, this, &PlayerPolicy::showStatus);
    connect(m_player, &MediaPlayer::stopRequested, this, [this] { m_controller.stop(); });
}

void PlayerPolicy::showStatus()
{
    // The strip shows the running attempt's own text (connecting, buffering with its
    // percentage, the stream's title, why it failed); everything above the engine
    // (fetching a playlist, waiting to reconnect, a playlist that cannot be played) is
    // the controller's to tell.
    using S = PlaybackController::State;
    const PlayerSession* s = m_ownAttempt ? m_player->session() : nullptr;
    bool attemptSpeaks = false;
    if (s) {
        switch (s->state()) {
        case State::Connecting:
        case State::Buffering:
        case State::Playing:
        case State::Paused:
            attemptSpeaks = true;
            break;
        default:
            break;
        }
    }
    QString text;
    switch (m_controller.state()) {
    case S::Idle:
        break;
    case S::Resolving:
    case S::WaitingToReconnect:
        text = m_controller.statusText();
        break;
    case S::Connecting:
    case S::Buffering:
    case S::Playing:
        if (!attemptSpeaks)
            text = m_controller.statusText();
        break;
    case S::Failed:
    case S::Stopped:
        if (!s)
            text = m_controller.statusText();
        break;
    }
    m_player->setPolicyStatus(text);
}

void PlayerPolicy::onStartEngine(quint64 attempt, const QString& address)
{
    PlaybackController* c = &m_controller;
    m_ownAttempt = false;
    PlayerSession* s = m_player->startAttempt(address);
    if (!s) { // the player is shut down
        c->stop();
        return;
    }
    m_ownAttempt = true;
    m_sessionAttempt = attempt;
    connect(s, &PlayerSession::stateChanged, this, &PlayerPolicy::showStatus);
    showStatus();
    // The player drops a session on its own only for the listener (its Stop button, Pause
    // on a live stream) or when Form1 goes: then nothing may be retried.
    // Acting one turn of the event loop later: when the player itself is being destroyed,
    // so is this policy, and nothing is left to stop.
    connect(s, &QObject::destroyed, this, [this, attempt] {
        if (!m_ownAttempt || attempt != m_sessionAttempt)
            return; // dropped by us
        m_ownAttempt = false;
        const quint64 puts = m_puts;
        QMetaObject::invokeMethod(
            this,
            [this, attempt, puts] {
                // Unless a station was put or another attempt started since.
                if (m_sessionAttempt == attempt && m_puts == puts)
                    m_controller.stop();
            },
            Qt::QueuedConnection);
    });
    // The session lives until the next attempt; its reports carry this attempt's number,
    // so whatever it says after being replaced is ignored by the controller.
    // Playing again after a rebuffer in the middle of the stream is sound coming back on
    // the same connection: the controller's stall watchdog must stop there.
    connect(s, &PlayerSession::stateChanged, c, [c, s, attempt](State state) {
        if (state == State::Buffering)
            c->engineBuffering(attempt, s->bufferPercent());
        else if (state == State::Playing)
            c->engineAudio(attempt);
    });
    connect(s, &PlayerSession::bufferChanged, c,
            [c, attempt](int percent) { c->engineBuffering(attempt, percent); });
    connect(s, &PlayerSession::started, c, [c, attempt] { c->engineAudio(attempt); });
    connect(s, &PlayerSession::ended, c, [c, attempt] { c->engineEnded(attempt); });
    connect(s, &PlayerSession::failed, c, [c, attempt](Failure reason) {
        c->engineFailed(attempt, player::failureText(Fault{reason}));
    });
}

void PlayerPolicy::onStopEngine(const QString& reason)
{
    if (!m_ownAttempt)
        return;
    PlayerSession* s = m_player->session();
    if (!reason.isEmpty() && s) {
        switch (s->state()) {
        case State::Failed:
        case State::Stopped:
            // Over by itself: it stays on show (its failure text, and a Stop button that
            // ends the retries) until the next attempt replaces it.
            return;
        case State::Connecting:
        case State::Buffering:
        case State::Playing:
            // Our watchdog gave up on it: the engine lets go, the strip says why.
            s->giveUp(Failure::ConnectTimeout);
            return;
        default:
            break;
        }
    }
    m_ownAttempt = false;
    m_player->stop();
}

} // namespace tavirel
