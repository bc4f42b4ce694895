#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace tavirel {

// The one program-wide slot of a secondary window (Form2, Form3). open() loads the window
// when it is not loaded (the loader builds it and runs its load handler, before it is first
// shown) and shows it modeless and without owner; when it is loaded already, open() only
// brings it to the front and activates it. Closing the window deletes it (unloads it), and
// the next open() loads it afresh. The slot itself stays for the whole run.
//
// Contract: UI thread only. The slot does not own the window: a loaded window belongs to
// itself (deleted on close) and, at the program's end, to whoever ends it.
class WindowSlot
{
public:
    using Loader = std::function<QWidget*()>;

    explicit WindowSlot(Loader loader) : m_loader(std::move(loader)) {}

    // Returns the window; *loaded (if given) tells whether it was loaded by this call.
    QWidget* open(bool* loaded = nullptr);

    // The loaded window, or null.
    QWidget* window() const { return m_window; }
    // How many times the window has been loaded in this run.
    int loadCount() const { return m_loadCount; }

private:
    Loader m_loader;
    QPointer<QWidget> m_window;
    int m_loadCount = 0;
};

} // namespace tavirel
