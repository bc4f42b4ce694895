/*
 * Brings up a private desktop for one test process and returns run()'s result. At the first step
 * that fails, it prints to stderr and returns 1. The X server and session bus come first, then an
 * optional tray in a temporary home, then beforeApplication. QT_SCALE_FACTOR, QT_QPA_PLATFORM and
 * prepareProcess are all set before QApplication is built, because Qt reads them then. Objects
 * declared later are destroyed first on return, so the QApplication goes before the tray, bus and
 * X server objects.
 */
#include "desktopmain.h"

#include "support/xvfb.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <cstdio>

namespace tavirel::test {

int runDesktopTest(int argc, char** argv, const DesktopTestOptions& options,
                   const std::function<int(int, char**)>& run)
{
    // A scale of 1.0 leaves any QT_SCALE_FACTOR from the environment untouched. For example, 1.5
    // sets "1.5".
    if (options.scale != 1.0)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(options.scale));
    Xvfb xvfb;
    if (!xvfb.start(options.screen.width(), options.screen.height(), options.dpi)) {
        fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    SessionBus bus;
    // None needs no bus, Own starts a private one, and Inherited leaves the choice to
    // ensureSessionBus.
    const bool busUp = options.bus == DesktopTestOptions::Bus::None  ? true
                       : options.bus == DesktopTestOptions::Bus::Own ? bus.start()
                                                                     : ensureSessionBus(bus);
    if (!busUp) {
        fprintf(stderr, "cannot start a D-Bus session bus\n");
        return 1;
    }
    // What the tray writes is not ours: it gets a home of its own.
    QTemporaryDir trayHome;
    Background trayer;
    if (options.tray) {
        const QString home = trayHome.path();
        // env starts trayer with HOME and every XDG directory pointing at the temporary folder,
        // which is declared before trayer and so outlives it.
        if (!trayer.start(
                QStringLiteral("env"),
                {QStringLiteral("HOME=") + home, QStringLiteral("XDG_CONFIG_HOME=") + home,
                 QStringLiteral("XDG_CACHE_HOME=") + home, QStringLiteral("XDG_DATA_HOME=") + home,
                 QStringLiteral("XDG_STATE_HOME=") + home, QStringLiteral("trayer"),
                 QStringLiteral("--edge"), QStringLiteral("bottom")})) {
            fprintf(stderr, "cannot start trayer\n");
            return 1;
        }
    }
    if (options.beforeApplication && !options.beforeApplication())
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (options.prepareProcess)
        options.prepareProcess();
    QApplication app(argc, argv);
    if (options.use96Dpi)
        app.setAttribute(Qt::AA_Use96Dpi, true);
    if (options.configureApplication)
        options.configureApplication();
    // The tray is polled for up to 20 s. This can only happen once the QApplication exists.
    if (options.tray &&
        !QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000)) {
        fprintf(stderr, "no tray appeared\n");
        return 1;
    }
    return run(argc, argv);
}

} // namespace tavirel::test
