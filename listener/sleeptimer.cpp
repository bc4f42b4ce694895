#include "listener/sleeptimer.h"

#include <algorithm>
#include <cmath>

namespace tavirel::listener {

SleepTimer::SleepTimer(SleepTarget target, SleepClock clock, QObject* parent)
    : QObject(parent), m_target(std::move(target)), m_clock(std::move(clock))
{
    m_ticker.setTimerType(Qt::PreciseTimer);
    connect(&m_ticker, &QTimer::timeout, this, &SleepTimer::onTick);
}

SleepTimer::~SleepTimer()
{
    // A program that ends during the fade leaves nothing half-faded behind.
    if (m_fading)
        endFade();
}

void SleepTimer::startMinutes(int minutes)
{
    if (minutes <= 0) {
        cancel();
        return;
    }
    arm(qint64(minutes) * m_clock.minuteMs);
}

void SleepTimer::startAt(QTime time)
{
    if (!time.isValid()) {
        cancel();
        return;
    }
    const QDateTime now = m_clock.now();
    QDateTime at(now.date(), QTime(time.hour(), time.minute(), time.second()));
    if (at <= now)
        at = at.addDays(1);
    // Wall-clock milliseconds, scaled like the minutes so that a shortened clock shortens
    // both kinds of timer alike.
    const qint64 wallMs = now.msecsTo(at);
    arm(wallMs * m_clock.minuteMs / 60'000);
}

void SleepTimer::cancel()
{
    const bool was = m_active;
    m_ticker.stop();
    if (m_fading)
        endFade();
    m_active = false;
    m_totalMs = 0;
    if (was)
        Q_EMIT activeChanged(false);
}

void SleepTimer::arm(qint64 ms)
{
    if (m_fading)
        endFade();
    m_totalMs = std::max<qint64>(ms, 1);
    m_since.start();
    m_active = true;
    m_ticker.start(int(std::min(m_clock.tickMs, m_totalMs)));
    Q_EMIT activeChanged(true);
    Q_EMIT remainingChanged(remainingMs());
    onTick(); // a timer shorter than the fade starts fading at once
}

qint64 SleepTimer::remainingMs() const
{
    if (!m_active)
        return 0;
    return std::max<qint64>(0, m_totalMs - m_since.elapsed());
}

void SleepTimer::onTick()
{
    if (!m_active)
        return;
    const qint64 left = remainingMs();
    if (left <= 0) {
        m_ticker.stop();
        m_active = false;
        m_totalMs = 0;
        const int restore = m_fading ? m_restoreVolume : m_target.volume();
        m_fading = false;
        // Silent first, then stopped; the volume comes back for the next station.
        m_target.setVolume(0);
        m_target.stop();
        m_target.setVolume(restore);
        Q_EMIT remainingChanged(0);
        Q_EMIT activeChanged(false);
        Q_EMIT finished();
        return;
    }
    if (left <= m_clock.fadeMs) {
        if (!m_fading) {
            m_fading = true;
            m_restoreVolume = m_target.volume();
            m_ticker.start(int(std::max<qint64>(1, std::min(m_clock.fadeStepMs, left))));
            Q_EMIT fadeStarted();
        } else if (left < m_ticker.interval()) {
            m_ticker.start(int(left)); // the last step ends on time
        }
        // The volume falls in proportion to the time left, from where it was to silence.
        const double share = double(left) / double(m_clock.fadeMs);
        m_target.setVolume(int(std::lround(m_restoreVolume * share)));
    } else if (left - m_clock.fadeMs < m_ticker.interval()) {
        // Wake up when the fade is due, not up to a tick later.
        m_ticker.start(int(std::max<qint64>(1, left - m_clock.fadeMs)));
    } else if (m_ticker.interval() != m_clock.tickMs) {
        m_ticker.start(int(m_clock.tickMs));
    }
    Q_EMIT remainingChanged(left);
}

void SleepTimer::endFade()
{
    m_fading = false;
    m_target.setVolume(m_restoreVolume);
}

QString SleepTimer::formatRemaining(qint64 ms)
{
    const qint64 s = (std::max<qint64>(0, ms) + 999) / 1000;
    const qint64 h = s / 3600;
    const qint64 m = (s / 60) % 60;
    const qint64 sec = s % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(sec, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(sec, 2, 10, QLatin1Char('0'));
}

} // namespace tavirel::listener
