// Form1 on a screen with twice the density: every length stays the same in logical pixels
// (the units the window is laid out in) and doubles in device pixels.
#include "app/mainwindow.h"
#include "support/desktopmain.h"
#include "support/httpserver.h"
#include "support/pixels.h"
#include "support/xprops.h"
#include "support/xvfb.h"
#include "widgets/mediaplayer.h"
#include "widgets/webbrowser.h"

#include <QApplication>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

using tavirel::MainWindow;
using tavirel::MainWindowConfig;
using tavirel::WebBrowser;
using tavirel::test::HttpAnswer;
using tavirel::test::HttpServer;

class TestMainWindowScaled : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lengthsScale()
    {
        HttpServer server;
        QVERIFY(server.listen());
        server.route(QStringLiteral("/ad/fmad.html"),
                     HttpAnswer::page("<!DOCTYPE html><html><body "
                                      "style=\"margin:0;background:rgb(0,200,0)\"></body></html>"));
        MainWindowConfig config;
        config.advertisementAddress = server.url(QStringLiteral("/ad/fmad.html"));
        MainWindow form(config);
        form.formLoad();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.devicePixelRatio(), 2.0);

        // Logical: as at 96 dpi.
        QCOMPARE(form.clientArea()->size(), QSize(301, 333));
        QCOMPARE(form.banner()->geometry(), QRect(-10, -16, 312, 287));
        QCOMPARE(form.playerView()->geometry(), QRect(0, 0, 302, 335));
        QCOMPARE(form.size(), QSize(301, form.menuBar()->height() + 333));

        // Device pixels on the X server: twice as much, and still fixed.
        const QSize physical = form.size() * 2;
        QTRY_COMPARE(tavirel::test::xWindowSize(form.winId()), physical);
        QCOMPARE(tavirel::test::xMinimumSize(form.winId()), physical);
        QCOMPARE(tavirel::test::xMaximumSize(form.winId()), physical);

        // The banner renders at full density.
        QSignalSpy finished(form.banner(), &WebBrowser::loadFinished);
        QVERIFY(finished.wait(30000));
        const QColor green(0, 200, 0);
        QVERIFY(tavirel::test::sameColour(
            tavirel::test::waitForPixel(form.banner(), QPoint(160, 150), green), green));
        const QPixmap grab = form.banner()->grab();
        QCOMPARE(grab.devicePixelRatio(), 2.0);
        QCOMPARE(grab.size(), QSize(312, 287) * 2);
    }
};

TAVIREL_DESKTOP_TEST_MAIN(TestMainWindowScaled, .screen = QSize(1280, 1024), .scale = 2,
                          .bus = tavirel::test::DesktopTestOptions::Bus::Inherited,
                          .prepareProcess = tavirel::WebBrowser::prepareProcess)

#include "tst_mainwindowscaled.moc"
