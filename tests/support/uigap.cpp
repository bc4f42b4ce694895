/*
 * Reads scheduler figures from /proc for the gap meter: the machine-wide steal time, and the
 * calling thread's run-queue wait, which each 10 ms tick samples so that a gap's wait for a CPU
 * can be taken off it.
 */
#include "uigap.h"

#include <QFile>
#include <unistd.h>

namespace tavirel::test {

qint64 machineStealMs()
{
    // "cpu  user nice system idle iowait irq softirq steal ..." in clock ticks.
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    bool ok = false;
    const qint64 ticks = fields.size() > 8 ? fields.at(8).toLongLong(&ok) : -1;
    const long hz = sysconf(_SC_CLK_TCK);
    // Ticks become ms through the clock-tick rate: 250 ticks at 100 Hz give 2500 ms. A line with
    // fewer than nine fields leaves ok false and gives -1.
    return ok && hz > 0 ? ticks * 1000 / hz : -1;
}

UiGapMeter::UiGapMeter(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(10);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &UiGapMeter::tick);
}

void UiGapMeter::start()
{
    m_worstGap = m_worstOwn = m_ticks = m_overFrame = 0;
    resume();
}

void UiGapMeter::resume()
{
    m_clock.start();
    // The clock restarts at zero, so the time since stop() is not counted as a gap.
    m_last = 0;
    m_lastWait = runQueueWaitNs();
    m_timer.start();
}

void UiGapMeter::stop()
{
    m_timer.stop();
}

qint64 UiGapMeter::runQueueWaitNs()
{
    // "<cpu time ns> <run-queue wait ns> <time slices>" for the calling thread.
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 wait = fields.size() >= 2 ? fields.at(1).toLongLong(&ok) : -1;
    return ok ? wait : -1;
}

void UiGapMeter::tick()
{
    const qint64 now = m_clock.elapsed();
    const qint64 gap = now - m_last;
    m_last = now;
    qint64 starved = 0;
    const qint64 wait = runQueueWaitNs();
    if (wait >= 0 && m_lastWait >= 0)
        starved = (wait - m_lastWait) / 1000000;
    m_lastWait = wait;
    ++m_ticks;
    if (gap > 16)
        ++m_overFrame;
    m_worstGap = std::max(m_worstGap, gap);
    m_worstOwn = std::max(m_worstOwn, gap - starved);
}

} // namespace tavirel::test
