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
    // Without a session bus (a bare X session) libdbus would start one of its own the first
    // time anything asks for it (Qt's tray and theme code, our media controls), and that
    // bus writes below the home folder. "disabled:" tells libdbus (1.11 on) that there is no
    // session bus at all: nothing is started, the program runs without media controls.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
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
