#include "setup.h"

#include "fonts.h"
#include "core/version.h"
#include "widgets/webbrowser.h"
#include "resources/resources.h"

#include <QApplication>
#include <QLocale>

namespace tavirel {

void prepareProcess()
{
    WebBrowser::prepareProcess();
}

void configureApplication()
{
    QApplication::setApplicationName(QStringLiteral("tavirel-radio"));
    QApplication::setApplicationVersion(QStringLiteral(TAVIREL_VERSION));
    // No application display name: Qt would append it to every window title, and each
    // window's title is exactly its own.
    // Lets the desktop match our windows to the installed entry and its icon (Wayland app id).
    QGuiApplication::setDesktopFileName(desktopAppId());
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // The end rule is ours: a window hidden in the tray still keeps the program running.
    QApplication::setQuitOnLastWindowClosed(false);
    installFontSubstitutions();
}

} // namespace tavirel
