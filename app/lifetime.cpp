/*
 * Keeps a list of tracked windows and drops each one when its destroyed signal arrives. The first
 * time the list becomes empty, lastWindowUnloaded is queued once; m_ended stops it from firing
 * again.
 */
#include "lifetime.h"

#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace tavirel {

WindowLifetime::WindowLifetime(QObject* parent) : QObject(parent)
{
}

void WindowLifetime::track(QWidget* window)
{
    // Null and already-tracked windows are ignored, so no window is counted or connected twice.
    if (!window || std::find(m_loaded.begin(), m_loaded.end(), window) != m_loaded.end())
        return;
    m_loaded.push_back(window);
    connect(window, &QObject::destroyed, this, &WindowLifetime::onDestroyed);
}

int WindowLifetime::loadedCount() const
{
    return int(m_loaded.size());
}

void WindowLifetime::onDestroyed(QObject* window)
{
    m_loaded.erase(std::remove(m_loaded.begin(), m_loaded.end(), window), m_loaded.end());
    if (m_loaded.empty() && !m_ended) {
        m_ended = true;
        // From the event loop, so that whoever deleted the window finishes first.
        QTimer::singleShot(0, this, [this] { Q_EMIT lastWindowUnloaded(); });
    }
}

} // namespace tavirel
