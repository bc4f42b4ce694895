#pragma once
// Names that tie the running program to its installed desktop files.

#include <QString>

namespace tavirel {

// The application id: the base name of the desktop entry, of the AppStream metadata and of
// the themed icon. Handed to QGuiApplication::setDesktopFileName so that the desktop finds
// the entry (and its icon) for our windows.
QString desktopAppId();

} // namespace tavirel
