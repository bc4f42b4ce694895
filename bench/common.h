#pragma once
// Shared by the bench programs: the moment a window is first exposed, on the clock that
// the driver started the process by (CLOCK_MONOTONIC, system-wide).

#include <QList>
#include <QObject>

class QWindow;

namespace tavirel::bench {

qint64 monotonicNs();

// root and every process below it, from /proc.
QList<int> descendants(int root);

// CPU time used so far by the live threads of root's process tree, in seconds. Threads
// that have ended are not counted: meant for a window in which a program runs steadily.
double treeCpuSeconds(int root);

// Prints "exposed <ns>" on stdout when window is first exposed, then calls done.
class ExposeReporter : public QObject
{
public:
    ExposeReporter(QWindow* window, std::function<void()> done);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_done;
    bool m_reported = false;
};

} // namespace tavirel::bench
