#include "radioapp.h"
#include "setup.h"

#include "platform/mediaplayer.h"

#include <QApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    tavirel::prepareProcess();
    QApplication app(argc, argv);
    tavirel::configureApplication();

    tavirel::RadioApp radio;
    QObject::connect(&radio, &tavirel::RadioApp::finished, &app, &QApplication::quit);
    radio.start();
    const int rc = app.exec();
    // A libVLC stop stuck on a dead DNS lookup can take 20 s; the sound is already off,
    // so the program does not wait for it beyond a moment.
    if (!tavirel::MediaPlayer::waitForTeardown(500)) {
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}
