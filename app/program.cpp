#include "program.h"

#include "platform/mediaplayer.h"
#include "radioapp.h"
#include "setup.h"

#include <QApplication>
#include <cstdio>
#include <unistd.h>

namespace tavirel {

int runProgram(int argc, char** argv, const ProgramOptions& options)
{
    prepareProcess();
    QApplication app(argc, argv);
    configureApplication();

    RadioApp radio(options.config);
    QObject::connect(&radio, &RadioApp::finished, &app, &QApplication::quit);
    radio.start();
    if (options.started)
        options.started(radio);
    const int rc = app.exec();
    // A libVLC stop stuck on a dead DNS lookup can take 20 s; the sound is already off,
    // so the program does not wait for it beyond a moment.
    if (!MediaPlayer::waitForTeardown(500)) {
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}

} // namespace tavirel
