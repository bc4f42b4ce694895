// Form1 started as the program's main() starts it, for the start-up and memory figures.
//   bench_form1 <advertisement address> [--stay] [--play <stream address>]
// With --play the station is put into the player once the window shows; its audio goes into
// a null file (libVLC's afile output), as a benchmark machine has no sound device.
// Prints "exposed <ns>" at the first expose; without --stay it ends there, with it it prints
// "loaded <ok>" when the banner has loaded and keeps running until stdin closes.
#include "app/mainwindow.h"
#include "app/radioapp.h"
#include "app/setup.h"
#include "common.h"
#include "widgets/webbrowser.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    tavirel::prepareProcess();
    QApplication app(argc, argv);
    tavirel::configureApplication();
    const QStringList args = QApplication::arguments();
    const bool stay = args.contains(QStringLiteral("--stay"));

    tavirel::MainWindowConfig config;
    if (args.size() > 1)
        config.advertisementAddress = args.at(1);
    const qsizetype playAt = args.indexOf(QStringLiteral("--play"));
    const QString stream = playAt > 0 && playAt + 1 < args.size() ? args.at(playAt + 1) : QString();
    if (!stream.isEmpty()) {
        config.player.engine.audioOutput = QStringLiteral("afile");
        config.player.engine.extraArgs = {QStringLiteral("--audiofile-file=/dev/null")};
    }
    tavirel::RadioApp radio(config);
    QObject::connect(&radio, &tavirel::RadioApp::finished, &app, &QApplication::quit);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(stay);
    QObject::connect(&input, &QSocketNotifier::activated, &app, &QApplication::quit);
    radio.start();
    if (!stream.isEmpty())
        radio.mainWindow()->player()->setUrl(stream);
    QWindow* window = radio.mainWindow()->windowHandle();
    new tavirel::bench::ExposeReporter(window, [stay] {
        if (!stay)
            QTimer::singleShot(0, qApp, &QApplication::quit);
    });
    QObject::connect(radio.mainWindow()->banner(), &tavirel::WebBrowser::loadFinished,
                     [](const QUrl&, bool ok) {
                         std::printf("loaded %d\n", ok ? 1 : 0);
                         std::fflush(stdout);
                     });
    return app.exec();
}
