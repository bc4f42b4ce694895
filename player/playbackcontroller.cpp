#include "player/playbackcontroller.h"

#include "core/logging.h"

#include <algorithm>

namespace tavirel {

namespace {

using player::Status;
using player::Step;
using std::chrono::milliseconds;
namespace Shown = player; // the listener's states

int secondsRoundedUp(milliseconds ms)
{
    return int(std::max<qint64>(1, (ms.count() + 999) / 1000));
}

} // namespace

PlaybackController::PlaybackController(QObject* parent, PlaybackTimings timings,
                                       ResolverLimits limits)
    : QObject(parent), m_timings(timings), m_resolver(this, limits)
{
    m_watchdog.setSingleShot(true);
    m_reconnect.setSingleShot(true);
    m_played.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &PlaybackController::onWatchdog);
    connect(&m_reconnect, &QTimer::timeout, this, &PlaybackController::reconnectNow);
    connect(&m_countdown, &QTimer::timeout, this, &PlaybackController::updateCountdown);
    connect(&m_played, &QTimer::timeout, this, &PlaybackController::onPlayedLongEnough);
    connect(&m_resolver, &StreamResolver::candidateReady, this, &PlaybackController::onCandidate);
    connect(&m_resolver, &StreamResolver::exhausted, this, &PlaybackController::onExhausted);
}

PlaybackController::~PlaybackController() = default;

void PlaybackController::play(const QString& address)
{
    resetTimers();
    m_resolver.cancel();
    ++m_attempt; // reports of whatever played are stale from here on
    Q_EMIT stopEngine({});
    m_station = address;
    m_address.clear();
    m_entryTitle.clear();
    m_hadSound = false;
    m_stalled = false;
    m_attemptPlayed = false;
    m_failures = 0;
    m_candidateIndex = 0;
    m_lastReason = {};
    m_lostReason = {};
    m_lostAddress.clear();
    m_direct = false;
    if (address.trimmed().isEmpty()) {
        setState(State::Failed,
                 {.state = Shown::State::Failed, .fault = Fault{Failure::EmptyAddress}});
        return;
    }
    setState(State::Resolving, {.state = Shown::State::Connecting, .step = Step::First});
    m_resolver.start(address);
}

void PlaybackController::stop()
{
    resetTimers();
    m_resolver.cancel();
    ++m_attempt;
    m_address.clear();
    m_lostAddress.clear();
    m_direct = false;
    Q_EMIT stopEngine({});
    setState(State::Stopped, {.state = Shown::State::Stopped});
}

bool PlaybackController::isCurrent(quint64 attempt) const
{
    return attempt == m_attempt && (m_state == State::Connecting || m_state == State::Buffering ||
                                    m_state == State::Playing);
}

void PlaybackController::onCandidate(const QString& address)
{
    ++m_attempt;
    ++m_candidateIndex;
    m_address = address;
    // A reconnect straight to the address that was lost keeps the title it had.
    if (!m_direct)
        m_entryTitle = m_resolver.candidateTitle();
    m_stalled = false;
    m_attemptPlayed = false;
    Status status{.state = Shown::State::Connecting, .step = Step::First};
    if (m_candidateIndex > 1) {
        status.step = Step::Fallback;
        status.candidate = m_candidateIndex;
    } else if (m_hadSound) {
        status.step = Step::Reconnect;
    }
    setState(State::Connecting, status);
    m_watchdog.start(m_timings.connectTimeout);
    qCInfo(lcPlayer).noquote() << "attempt" << m_attempt << "opens" << address;
    Q_EMIT startEngine(m_attempt, address);
}

void PlaybackController::onExhausted(Fault reason)
{
    // The reason of whatever failed last: the engine's, unless the resolver failed another
    // address after it.
    Fault why = reason;
    if (m_lastReason && m_resolver.failureCount() == m_resolverFailuresAtLastAttempt)
        why = m_lastReason;
    qCInfo(lcPlayer) << "no candidate left:" << failureName(why.kind) << why.detail;
    if (m_hadSound) {
        if (!m_lostReason)
            m_lostReason = why;
        scheduleReconnect(false);
        return;
    }
    m_address.clear();
    setState(State::Failed, {.state = Shown::State::Failed, .fault = why});
}

void PlaybackController::engineBuffering(quint64 attempt, int percent)
{
    if (!isCurrent(attempt))
        return;
    const Status status{.state = Shown::State::Buffering, .bufferPercent = percent};
    switch (m_state) {
    case State::Connecting:
        setState(State::Buffering, status);
        m_watchdog.start(m_timings.bufferingTimeout);
        break;
    case State::Buffering:
        setState(State::Buffering, status);
        break;
    case State::Playing:
        if (percent >= 100)
            break;
        m_stalled = true; // sound stopped coming in the middle of the stream
        m_played.stop();  // a run that counts is one without a stall
        setState(State::Buffering, status);
        m_watchdog.start(m_timings.bufferingTimeout);
        break;
    default:
        break;
    }
}

void PlaybackController::engineAudio(quint64 attempt)
{
    if (!isCurrent(attempt) || m_state == State::Playing)
        return;
    m_watchdog.stop();
    m_hadSound = true;
    m_stalled = false;
    m_direct = false;
    m_lastReason = {};
    m_lostReason = {};
    setState(State::Playing, {.state = Shown::State::Playing, .entryTitle = m_entryTitle});
    if (!m_attemptPlayed)
        m_played.start(m_timings.playedAfter);
}

void PlaybackController::onPlayedLongEnough()
{
    if (m_state != State::Playing)
        return;
    m_attemptPlayed = true;
    m_failures = 0;
}

void PlaybackController::engineEnded(quint64 attempt)
{
    if (!isCurrent(attempt))
        return;
    if (m_state == State::Playing || m_stalled)
        streamLost(Fault{Failure::StreamLost});
    else
        attemptFailed(Fault{Failure::EndedWithoutSound});
}

void PlaybackController::engineFailed(quint64 attempt, Fault reason)
{
    if (!isCurrent(attempt))
        return;
    const Fault why = reason ? reason : Fault{Failure::CannotOpen};
    if (m_state == State::Playing || m_stalled)
        streamLost(why);
    else
        attemptFailed(why);
}

void PlaybackController::onWatchdog()
{
    if (m_state == State::Connecting)
        attemptFailed(Fault{Failure::ConnectTimeout});
    else if (m_state == State::Buffering && m_stalled)
        streamLost(Fault{Failure::StreamStalled});
    else if (m_state == State::Buffering)
        attemptFailed(Fault{Failure::NoSound});
}

void PlaybackController::attemptFailed(Fault reason)
{
    qCInfo(lcPlayer) << "attempt" << m_attempt << "failed:" << failureName(reason.kind);
    // An mms:// station is asked over HTTP by our own reader first, then over TCP by
    // libVLC, which names no reason when that fails too: the first one's says more.
    if (reason.kind == Failure::CannotOpen && m_lastReason &&
        m_resolver.failureCount() == m_resolverFailuresAtLastAttempt &&
        m_address.startsWith(QLatin1String("mmst:"), Qt::CaseInsensitive))
        reason = m_lastReason;
    m_watchdog.stop();
    ++m_attempt;
    m_lastReason = reason;
    m_resolverFailuresAtLastAttempt = m_resolver.failureCount();
    Q_EMIT stopEngine(reason);
    setState(State::Resolving, {.state = Shown::State::Connecting,
                                .step = m_hadSound ? Step::Reconnect : Step::NextAddress});
    if (std::exchange(m_direct, false)) {
        // The address that played did not take us back. A station that is that address
        // has nothing else to try this round; any other is looked at anew (its playlist
        // may name other addresses by now).
        m_candidateIndex = 0;
        if (m_lostAddress != m_station) {
            m_resolver.start(m_station);
            return;
        }
        // From the event loop, as the resolver would say it.
        const quint64 attempt = m_attempt;
        QMetaObject::invokeMethod(
            this,
            [this, attempt, reason] {
                if (attempt == m_attempt && m_state == State::Resolving)
                    onExhausted(reason);
            },
            Qt::QueuedConnection);
        return;
    }
    m_resolver.next();
}

void PlaybackController::streamLost(Fault reason)
{
    qCInfo(lcPlayer) << "stream lost:" << failureName(reason.kind);
    m_watchdog.stop();
    m_played.stop();
    ++m_attempt;
    m_lostReason = reason;
    if (!m_address.isEmpty())
        m_lostAddress = m_address;
    Q_EMIT stopEngine(reason);
    scheduleReconnect(m_attemptPlayed);
}

void PlaybackController::scheduleReconnect(bool played)
{
    m_resolver.cancel();
    m_address.clear();
    if (played) {
        // The stream played: this loss is no failed attempt, the station is tried again now.
        m_failures = 0;
        reconnectNow();
        Q_EMIT reconnectScheduled(0, milliseconds(0));
        return;
    }
    const int shift = std::min(m_failures, 20);
    const milliseconds delay = std::min<milliseconds>(
        milliseconds(m_timings.reconnectFirstDelay.count() << shift), m_timings.reconnectMaxDelay);
    ++m_failures;
    m_reconnect.start(delay);
    m_countdown.start(m_timings.countdownTick);
    showCountdown(delay);
    Q_EMIT reconnectScheduled(m_failures, delay);
}

void PlaybackController::updateCountdown()
{
    if (m_state != State::WaitingToReconnect) {
        m_countdown.stop();
        return;
    }
    showCountdown(std::max(milliseconds(m_reconnect.remainingTime()), milliseconds(1)));
}

void PlaybackController::showCountdown(milliseconds left)
{
    setState(State::WaitingToReconnect, {.state = Shown::State::Reconnecting,
                                         .fault = m_lostReason,
                                         .secondsLeft = secondsRoundedUp(left)});
}

void PlaybackController::reconnectNow()
{
    m_countdown.stop();
    m_candidateIndex = 0;
    setState(State::Resolving, {.state = Shown::State::Connecting, .step = Step::Reconnect});
    if (m_lostAddress.isEmpty()) {
        m_resolver.start(m_station);
        return;
    }
    // The address that played first, as it is, without looking at the station again: a
    // playlist in front of it costs a round trip and may be down when the stream is not.
    // From the event loop, as the resolver would hand it.
    m_direct = true;
    const quint64 attempt = m_attempt;
    QMetaObject::invokeMethod(
        this,
        [this, attempt] {
            if (attempt == m_attempt && m_direct && m_state == State::Resolving)
                onCandidate(m_lostAddress);
        },
        Qt::QueuedConnection);
}

void PlaybackController::resetTimers()
{
    m_watchdog.stop();
    m_reconnect.stop();
    m_countdown.stop();
    m_played.stop();
}

void PlaybackController::setState(State state, const Status& status)
{
    const bool stateChanged_ = state != m_state;
    const bool statusChanged_ = status != m_status;
    m_state = state;
    m_status = status;
    if (stateChanged_)
        Q_EMIT stateChanged(state);
    if (statusChanged_)
        Q_EMIT statusChanged(status);
}

} // namespace tavirel
