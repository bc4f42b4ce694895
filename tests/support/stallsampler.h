#pragma once
// Finds out what the UI thread is doing when its event loop stalls: a watcher thread
// notices that a 5 ms heartbeat timer is late and interrupts the UI thread with a signal
// whose handler records its call stack. Afterwards report() prints the stacks, grouped,
// most frequent first. A diagnostic for the benchmarks; nothing here is asserted on.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <thread>

namespace tavirel::test {

class StallSampler : public QObject
{
    Q_OBJECT
public:
    // Samples once a heartbeat is lateMs late, then every 5 ms while the stall lasts.
    explicit StallSampler(int lateMs, QObject* parent = nullptr);
    ~StallSampler() override;

    void start();
    void stop();
    // Stacks seen during stalls, grouped by their first frames of our own code; at most
    // `groups` groups. Empty if nothing stalled.
    QString report(int groups = 8) const;
    int samples() const;

private:
    void watch();

    QTimer m_heartbeat;
    std::thread m_watcher;
    std::atomic<bool> m_running{false};
    int m_lateNs;
};

} // namespace tavirel::test
