#include "fonts.h"
#include "platform/webbrowser.h"
#include "radioapp.h"
#include "resources/resources.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char** argv)
{
    tavirel::WebBrowser::prepareProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavirel-radio"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavirel网络收音机"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.50"));
    // Lets the desktop match our windows to the installed entry and its icon (Wayland app id).
    QGuiApplication::setDesktopFileName(tavirel::desktopAppId());
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // The end rule is ours: a window hidden in the tray still keeps the program running.
    QApplication::setQuitOnLastWindowClosed(false);
    tavirel::installFontSubstitutions();

    tavirel::RadioApp radio;
    QObject::connect(&radio, &tavirel::RadioApp::finished, &app, &QApplication::quit);
    radio.start();
    return app.exec();
}
