#include "windowslot.h"

namespace tavirel {

QWidget* WindowSlot::open(bool* loaded)
{
    const bool load = !m_window;
    if (load) {
        m_window = m_loader();
        ++m_loadCount;
    }
    if (loaded)
        *loaded = load;
    if (!m_window)
        return nullptr;
    // No owner, not modal: the main window stays usable and is independent of this one.
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
    return m_window;
}

} // namespace tavirel
