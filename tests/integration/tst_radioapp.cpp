// The program's start and end through RadioApp, with the real Form1.
#include "app/radioapp.h"
#include "support/httpserver.h"
#include "widgets/webbrowser.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using tavirel::MainWindow;
using tavirel::MainWindowConfig;
using tavirel::RadioApp;
using tavirel::test::HttpAnswer;
using tavirel::test::HttpServer;

// Each case builds its own RadioApp from config(), so no window, lifetime count or finished signal
// carries over between cases.
class TestRadioApp : public QObject
{
    Q_OBJECT

    HttpServer m_server;

    // As the close button does: from the event loop, which then unloads the window.
    static void closeFromEventLoop(QWidget* window)
    {
        // The window is the timer's context, so the call is dropped if the window is already gone
        // when the event loop runs it. A failing QVERIFY here only returns from the lambda; the
        // failure is still recorded.
        QTimer::singleShot(0, window, [window] { QVERIFY(window->close()); });
    }

    MainWindowConfig config()
    {
        MainWindowConfig c;
        // The banner is pointed at the local server, which initTestCase serves as a plain green
        // page, so starting Form1 needs no outside network.
        c.advertisementAddress = m_server.url(QStringLiteral("/ad/fmad.html"));
        return c;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every case calls config(), which reads m_server.url, so the server must be listening
        // before any case runs.
        QVERIFY(m_server.listen());
        m_server.route(QStringLiteral("/ad/fmad.html"),
                       HttpAnswer::page("<html><body style=\"background:#00c800\"></body></html>"));
    }

    void startShowsForm1()
    {
        RadioApp app(config());
        QVERIFY(!app.mainWindow());
        app.start();
        QVERIFY(app.mainWindow());
        QVERIFY(app.mainWindow()->isVisible());
        // After start, Form1 is the one loaded window the lifetime counts.
        QCOMPARE(app.lifetime().loadedCount(), 1);
        QCOMPARE(app.mainWindow()->banner()->requestedAddress(), config().advertisementAddress);
    }

    void closingForm1Ends()
    {
        RadioApp app(config());
        QSignalSpy finished(&app, &RadioApp::finished);
        app.start();
        // A QPointer turns null when the form is deleted, which is how the check below tells
        // unloading from hiding.
        QPointer<MainWindow> form = app.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        closeFromEventLoop(form);
        QVERIFY(finished.wait(10000));
        QVERIFY(!form); // unloaded, not merely hidden
        // A short wait lets any second emission of finished arrive before the count is checked.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
    }

    // A secondary window open when Form1 closes keeps the program running until it closes.
    void secondaryWindowOutlivesForm1()
    {
        RadioApp app(config());
        QSignalSpy finished(&app, &RadioApp::finished);
        app.start();
        QPointer<MainWindow> form = app.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(form));

        QPointer<QWidget> other = new QWidget;
        other->setAttribute(Qt::WA_DeleteOnClose);
        other->show();
        // track() makes the lifetime count this window as loaded, so closing Form1 leaves a count
        // of 1 and the program keeps running.
        app.lifetime().track(other);

        closeFromEventLoop(form);
        QTRY_VERIFY(!form);
        // Half a second in which a finished signal sent too early would show up in the spy.
        QTest::qWait(500);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(app.lifetime().loadedCount(), 1);

        closeFromEventLoop(other);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);
        // Once the form is deleted, mainWindow() gives null.
        QVERIFY(!app.mainWindow());
    }

    // Hidden (as in the tray) is still loaded: closing the other window does not end it.
    void hiddenForm1KeepsRunning()
    {
        RadioApp app(config());
        QSignalSpy finished(&app, &RadioApp::finished);
        app.start();
        QPointer<QWidget> other = new QWidget;
        other->setAttribute(Qt::WA_DeleteOnClose);
        other->show();
        app.lifetime().track(other);
        // Hiding keeps Form1 loaded, so when the other window closes the loaded count does not
        // reach zero and finished must not be sent.
        app.mainWindow()->hide();
        closeFromEventLoop(other);
        QTRY_VERIFY(!other);
        QTest::qWait(500);
        QCOMPARE(finished.count(), 0);
        QVERIFY(app.mainWindow());
    }
};

QTEST_MAIN(TestRadioApp)
#include "tst_radioapp.moc"
