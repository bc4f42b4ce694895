#pragma once
// The whole program as main() runs it, from the process settings to the end of the process,
// so that a test can run exactly that in a child process (with a catalogue and a banner of
// its own) and watch the process end.

#include "mainwindow.h"

#include <functional>

namespace tavirel {

class RadioApp;

// What a test changes of the program; main() changes nothing.
struct ProgramOptions
{
    MainWindowConfig config;
    // Called once Form1 is shown, before the event loop runs.
    std::function<void(RadioApp&)> started;
};

// Runs the program until its last window is gone, then ends the process at once, whatever
// lookups or engine threads are still stuck (see program.cpp). Does not return.
[[noreturn]] void runProgram(int argc, char** argv, const ProgramOptions& options = {});

} // namespace tavirel
