#include "player/playbackcontroller.h"

#include "core/logging.h"

#include <algorithm>

namespace tavirel {

namespace {

using std::chrono::milliseconds;

int secondsRoundedUp(milliseconds ms)
{
    return int(std::max<qint64>(1, (ms.count() + 999) / 1000));
}

} // namespace

PlaybackController::PlaybackController(QObject* parent, PlaybackTimings timings,
                                       ResolverLimits limits)
    : QObject(parent), m_timings(timings), m_resolver(this, limits)
{
    m_status = QStringLiteral("就绪");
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
    m_hadSound = false;
    m_stalled = false;
    m_attemptPlayed = false;
    m_failures = 0;
    m_candidateIndex = 0;
    m_lastReason.clear();
    if (address.trimmed().isEmpty()) {
        setState(State::Failed, QStringLiteral("无法播放：地址为空"));
        return;
    }
    setState(State::Resolving, QStringLiteral("正在连接…"));
    m_resolver.start(address);
}

void PlaybackController::stop()
{
    resetTimers();
    m_resolver.cancel();
    ++m_attempt;
    m_address.clear();
    Q_EMIT stopEngine({});
    setState(State::Stopped, QStringLiteral("已停止"));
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
    m_stalled = false;
    m_attemptPlayed = false;
    QString status;
    if (m_candidateIndex > 1)
        status = QStringLiteral("正在尝试备用地址（第 %1 个）…").arg(m_candidateIndex);
    else if (m_hadSound)
        status = QStringLiteral("正在重新连接…");
    else
        status = QStringLiteral("正在连接…");
    setState(State::Connecting, status);
    m_watchdog.start(m_timings.connectTimeout);
    qCInfo(lcPlayer).noquote() << "attempt" << m_attempt << "opens" << address;
    Q_EMIT startEngine(m_attempt, address);
}

void PlaybackController::onExhausted(const QString& reason)
{
    // The reason of whatever failed last: the engine's, unless the resolver failed another
    // address after it.
    QString why = reason;
    if (!m_lastReason.isEmpty() && m_resolver.lastFailure() == m_resolverReasonAtLastAttempt)
        why = m_lastReason;
    qCInfo(lcPlayer).noquote() << "no candidate left:" << why;
    if (m_hadSound) {
        scheduleReconnect(false);
        return;
    }
    m_address.clear();
    setState(State::Failed, QStringLiteral("无法播放：%1").arg(why));
}

void PlaybackController::engineBuffering(quint64 attempt, int percent)
{
    if (!isCurrent(attempt))
        return;
    const QString status = percent >= 0 && percent < 100
                               ? QStringLiteral("正在缓冲 %1%").arg(percent)
                               : QStringLiteral("正在缓冲…");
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
    m_lastReason.clear();
    setState(State::Playing, QStringLiteral("正在播放"));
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
        streamLost(QStringLiteral("音频流中断"));
    else
        attemptFailed(QStringLiteral("音频流没有声音就结束了"));
}

void PlaybackController::engineFailed(quint64 attempt, const QString& reason)
{
    if (!isCurrent(attempt))
        return;
    const QString why = reason.isEmpty() ? QStringLiteral("无法打开音频流") : reason;
    if (m_state == State::Playing || m_stalled)
        streamLost(why);
    else
        attemptFailed(why);
}

void PlaybackController::onWatchdog()
{
    if (m_state == State::Connecting)
        attemptFailed(QStringLiteral("连接超时，服务器没有送来数据"));
    else if (m_state == State::Buffering && m_stalled)
        streamLost(QStringLiteral("音频流停顿"));
    else if (m_state == State::Buffering)
        attemptFailed(QStringLiteral("缓冲超时，没有声音"));
}

void PlaybackController::attemptFailed(const QString& reason)
{
    qCInfo(lcPlayer).noquote() << "attempt" << m_attempt << "failed:" << reason;
    m_watchdog.stop();
    ++m_attempt;
    m_lastReason = reason;
    m_resolverReasonAtLastAttempt = m_resolver.lastFailure();
    Q_EMIT stopEngine(reason);
    setState(State::Resolving,
             m_hadSound ? QStringLiteral("正在重新连接…") : QStringLiteral("正在尝试下一个地址…"));
    m_resolver.next();
}

void PlaybackController::streamLost(const QString& reason)
{
    qCInfo(lcPlayer).noquote() << "stream lost:" << reason;
    m_watchdog.stop();
    m_played.stop();
    ++m_attempt;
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
    setState(State::WaitingToReconnect,
             QStringLiteral("正在重新连接（%1 秒后）…").arg(secondsRoundedUp(delay)));
    Q_EMIT reconnectScheduled(m_failures, delay);
}

void PlaybackController::updateCountdown()
{
    if (m_state != State::WaitingToReconnect) {
        m_countdown.stop();
        return;
    }
    const milliseconds left = std::max(milliseconds(m_reconnect.remainingTime()), milliseconds(1));
    setState(State::WaitingToReconnect,
             QStringLiteral("正在重新连接（%1 秒后）…").arg(secondsRoundedUp(left)));
}

void PlaybackController::reconnectNow()
{
    m_countdown.stop();
    m_candidateIndex = 0;
    setState(State::Resolving, QStringLiteral("正在重新连接…"));
    m_resolver.start(m_station);
}

void PlaybackController::resetTimers()
{
    m_watchdog.stop();
    m_reconnect.stop();
    m_countdown.stop();
    m_played.stop();
}

void PlaybackController::setState(State state, const QString& status)
{
    const bool stateChanged_ = state != m_state;
    const bool statusChanged = status != m_status;
    m_state = state;
    m_status = status;
    if (stateChanged_)
        Q_EMIT stateChanged(state);
    if (statusChanged)
        Q_EMIT statusTextChanged(status);
}

} // namespace tavirel
