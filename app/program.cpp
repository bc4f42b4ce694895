#include "program.h"

#include "player/radioplayer.h"
#include "radioapp.h"
#include "setup.h"

#include <QApplication>
#include <cstdio>
#include <unistd.h>

namespace tavirel {

void runProgram(int argc, char** argv, const ProgramOptions& options)
{
    prepareProcess();
    QApplication app(argc, argv);
    configureApplication();

    int rc = 0;
    {
        RadioApp radio(options.config);
        QObject::connect(&radio, &RadioApp::finished, &app, &QApplication::quit);
        radio.start();
        if (options.started)
            options.started(radio);
        rc = app.exec();
        // Normally every window is gone by now (the end rule). Should the loop have ended
        // otherwise, whatever is still loaded is unloaded here, the usual way: its sound
        // stops and its web view takes its scratch folder with it.
    }

    // The program ends here, by _exit: the QApplication is not destroyed and no static
    // destructor runs. Our own name lookups (the HTTP probes', the stream reader's) no longer
    // stand in the way: they are c-ares queries on an event loop, called off with the
    // request that made them, so none of ours waits in getaddrinfo and QtNetwork's lookup
    // manager has nothing to wait for. libVLC's are another matter: for the addresses it
    // opens itself (mms:// over TCP, rtsp://, and http(s) or mmsh it fetches on its own) it
    // looks the name up in a thread of its own, and a libVLC stop waits for that lookup; a
    // resolver that never answers holds it for its timeout times its attempts, a minute with
    // 30 s x 2. The teardowns run on worker threads, so the windows are long gone, but an
    // orderly end of the process would wait for them. Nothing that teardown would do
    // matters here: the sound is off and the windows, their web views and the views'
    // scratch folders are gone (above); nothing of ours is on disk, so there is nothing to
    // save, and stdio is flushed below. The display and bus connections and the tray icon go
    // with the process, and so do the web engine's helper processes, which end when their
    // channel to this process closes (tst_programexit checks that they end and that nothing
    // is left on disk). What is lost: on X11, Qt's handing of text copied from our windows
    // to a clipboard manager at exit.
    // The libVLC teardowns still get a moment to release the audio output the orderly way.
    RadioPlayer::waitForTeardown(500);
    std::fflush(nullptr);
    ::_exit(rc);
}

} // namespace tavirel
