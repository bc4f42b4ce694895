#include "common.h"

#include <QEvent>
#include <QWindow>
#include <cstdio>
#include <ctime>

namespace tavirel::bench {

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

ExposeReporter::ExposeReporter(QWindow* window, std::function<void()> done)
    : QObject(window), m_done(std::move(done))
{
    window->installEventFilter(this);
}

bool ExposeReporter::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_reported && event->type() == QEvent::Expose &&
        static_cast<QWindow*>(watched)->isExposed()) {
        m_reported = true;
        std::printf("exposed %lld\n", static_cast<long long>(monotonicNs()));
        std::fflush(stdout);
        if (m_done)
            m_done();
    }
    return false;
}

} // namespace tavirel::bench
