#pragma once
// Watches the UI thread's event loop with a 10 ms timer and records the longest gap
// between two ticks. A gap can come from the thread being busy or blocked (our fault) or
// from the thread waiting for a CPU while other processes run (the machine's load); where
// the kernel reports the thread's run-queue wait (/proc/thread-self/schedstat), that wait
// is measured too so that the two can be told apart.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace tavirel::test {

// The longest event-loop gap a test accepts while the player works. What it guards against
// is the UI thread waiting on the network or on libVLC: a stop stuck behind a DNS lookup
// blocks for 10-20 s, a lookup for 10 s. On this 2-core machine an idle Qt timer loop alone
// shows gaps of 50-90 ms, so a tighter figure would test the machine, not the player; the
// real figure is measured side by side in bench/.
constexpr qint64 StallLimitMs = 250;

// CPU time that the hypervisor gave to other guests while this machine's CPUs wanted to run
// (the "steal" column of /proc/stat), summed over all CPUs, in ms; -1 if unknown. A thread
// inside a guest cannot tell such a pause from being busy.
qint64 machineStealMs();

class UiGapMeter : public QObject
{
    Q_OBJECT
public:
    explicit UiGapMeter(QObject* parent = nullptr);
    void start();
    void stop();
    // Goes on after stop() with the figures so far; the pause counts as no gap.
    void resume();

    // Longest gap between ticks, in ms.
    qint64 worstGap() const { return m_worstGap; }
    // Longest gap less the time the thread spent waiting for a CPU in it, in ms.
    qint64 worstOwnGap() const { return m_worstOwn; }
    bool runQueueKnown() const { return m_lastWait >= 0; }
    // Ticks since start(), and how many of them came more than a frame (16 ms) after the
    // one before: how often a user would see the window miss a frame, not only the worst.
    qint64 ticks() const { return m_ticks; }
    qint64 gapsOverFrame() const { return m_overFrame; }

private:
    void tick();
    static qint64 runQueueWaitNs();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastWait = -1;
    qint64 m_worstGap = 0;
    qint64 m_worstOwn = 0;
    qint64 m_ticks = 0;
    qint64 m_overFrame = 0;
};

} // namespace tavirel::test
