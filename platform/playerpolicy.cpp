#include "playerpolicy.h"

#include "mediaplayer.h"

namespace tavirel {

using player::FailReason;
using player::PlayerSession;
using player::State;

PlayerPolicy::PlayerPolicy(MediaPlayer* player, PlaybackTimings timings, ResolverLimits limits)
    : QObject(player), m_player(player), m_controller(this, timings, limits)
{
    connect(&m_controller, &PlaybackController::startEngine, this, &PlayerPolicy::onStartEngine);
    connect(&m_controller, &PlaybackController::stopEngine, this, &PlayerPolicy::onStopEngine);
    connect(m_player, &MediaPlayer::statusChanged, this, &PlayerPolicy::onPlayerStatus);
    m_player->setPutHandler([this](const QString& url) { m_controller.play(url); });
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
    m_playerGeneration = m_player->generation();
    m_ownAttempt = true;
    // The session lives until the next attempt; its reports carry this attempt's number,
    // so whatever it says after being replaced is ignored by the controller.
    connect(s, &PlayerSession::stateChanged, c, [c, s, attempt](State state) {
        if (state == State::Buffering)
            c->engineBuffering(attempt, s->bufferPercent());
    });
    connect(s, &PlayerSession::bufferChanged, c,
            [c, attempt](int percent) { c->engineBuffering(attempt, percent); });
    connect(s, &PlayerSession::started, c, [c, attempt] { c->engineAudio(attempt); });
    connect(s, &PlayerSession::ended, c, [c, attempt] { c->engineEnded(attempt); });
    connect(s, &PlayerSession::failed, c, [c, attempt](FailReason reason) {
        c->engineFailed(attempt, player::failReasonText(reason));
    });
}

void PlayerPolicy::onStopEngine()
{
    if (!m_ownAttempt)
        return;
    m_ownAttempt = false;
    m_player->stop();
}

void PlayerPolicy::onPlayerStatus()
{
    // The player dropped our attempt without us (its Stop button, or Pause on a live
    // stream): the listener stopped, so nothing may be retried.
    if (m_ownAttempt && m_player->generation() != m_playerGeneration) {
        m_ownAttempt = false;
        m_controller.stop();
    }
}

} // namespace tavirel
