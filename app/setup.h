#pragma once
// The program's process and application settings, shared by main() and the tests that
// start Form1 as the program does.

namespace tavirel {

// Before the QApplication exists: the web engine's process settings, and no session bus
// started behind our back when the session has none.
void prepareProcess();

// Right after the QApplication is made: names, version, locale, fonts and the end rule.
void configureApplication();

} // namespace tavirel
