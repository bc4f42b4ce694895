#include "setup.h"

#include "core/version.h"
#include "fonts.h"
#include "resources/resources.h"
#include "widgets/webbrowser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLocale>

namespace tavirel {

namespace {

// Where the program file is, before a QApplication exists to say so.
QString programDir()
{
    const QFileInfo exe(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    return exe.exists() ? exe.absolutePath() : QString();
}

// The portable folder (scripts/bundle.sh) carries libVLC's plugins beside the program;
// libVLC would look for them where the system keeps its own.
void useCarriedEnginePlugins()
{
    const QString plugins = programDir() + QStringLiteral("/lib/vlc/plugins");
    if (qEnvironmentVariableIsEmpty("VLC_PLUGIN_PATH") && QFileInfo(plugins).isDir())
        qputenv("VLC_PLUGIN_PATH", QFile::encodeName(plugins));
}

// ... and the CJK faces the windows use, for a system that has none. Registered with this
// process only: nothing goes into the desktop's font cache.
void useCarriedFonts()
{
    const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    if (!fonts.exists() || QFontDatabase::hasFamily(QStringLiteral("Noto Sans CJK SC")))
        return;
    for (const QFileInfo& face : fonts.entryInfoList({QStringLiteral("*.ttc")}, QDir::Files))
        QFontDatabase::addApplicationFont(face.absoluteFilePath());
}

} // namespace

void prepareProcess()
{
    useCarriedEnginePlugins();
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
    useCarriedFonts();
    installFontSubstitutions();
}

} // namespace tavirel
