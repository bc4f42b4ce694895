// Form1 started as the program's main() starts it, for the start-up and memory figures.
//   bench_form1 <advertisement address> [--stay]
// Prints "exposed <ns>" at the first expose; without --stay it ends there, with it it prints
// "loaded <ok>" when the banner has loaded and keeps running until stdin closes.
#include "app/radioapp.h"
#include "app/setup.h"
#include "common.h"
#include "platform/webbrowser.h"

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
    tavirel::RadioApp radio(config);
    QObject::connect(&radio, &tavirel::RadioApp::finished, &app, &QApplication::quit);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(stay);
    QObject::connect(&input, &QSocketNotifier::activated, &app, &QApplication::quit);
    radio.start();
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
