#pragma once
// main() of a desktop test: a private X server, a session bus, optionally a tray, the process
// set up as the program's main() does it, then the Qt Test run. One place, with options, for
// every desktop test.

#include <QSize>
#include <QTest>
#include <functional>

namespace tavirel::test {

struct DesktopTestOptions
{
    QSize screen{1024, 768}; // the X server's screen, in pixels
    int dpi = 96;            // the X server's
    double scale = 1.0;      // Qt's scale factor (QT_SCALE_FACTOR) where not 1
    enum class Bus
    {
        Own,       // a private bus, whatever the environment names
        Inherited, // the environment's where it names one, else a private bus
        None,      // none named (a bare X session)
    } bus = Bus::Own;
    // A real XEmbed tray (trayer, with a home of its own) on the display, waited for once the
    // application is there.
    bool tray = false;
    bool use96Dpi = false; // Qt::AA_Use96Dpi
    // The program's own process set-up: before the QApplication exists, and after.
    void (*prepareProcess)() = nullptr;
    void (*configureApplication)() = nullptr;
    // Helpers that must be up before Qt looks for them (a tray host on the bus); false ends
    // the test.
    std::function<bool()> beforeApplication;
};

// Sets up the desktop, creates the QApplication and returns run(argc, argv).
int runDesktopTest(int argc, char** argv, const DesktopTestOptions& options,
                   const std::function<int(int, char**)>& run);

} // namespace tavirel::test

// The run of a desktop test's Qt Test object, for runDesktopTest.
#define TAVIREL_QTEST_RUN(TestObject)                                                              \
    [](int qtestArgc, char** qtestArgv) {                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, qtestArgc, qtestArgv);                                            \
    }

// main() of a desktop test whose options need no code of their own; the options as
// designated initializers of DesktopTestOptions, e.g. .use96Dpi = true.
#define TAVIREL_DESKTOP_TEST_MAIN(TestObject, ...)                                                 \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        return tavirel::test::runDesktopTest(argc, argv,                                           \
                                             tavirel::test::DesktopTestOptions{__VA_ARGS__},       \
                                             TAVIREL_QTEST_RUN(TestObject));                       \
    }
