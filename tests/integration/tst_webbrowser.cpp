// The browser component with the real engine, against pages served on 127.0.0.1.
#include "support/httpserver.h"
#include "support/pixels.h"
#include "support/ports.h"
#include "widgets/webbrowser.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using tavirel::WebBrowser;
using tavirel::WebViewSettings;
using tavirel::test::HttpAnswer;
using tavirel::test::HttpServer;
using tavirel::test::sameColour;
using tavirel::test::waitForPixel;

namespace {

// Reference colours for the pixel checks. Blue is the browser's own ground and Green is what
// served pages show. Red must never appear, and Magenta is the fallback page.
const QColor Blue(0, 0, 255);
const QColor Green(0, 200, 0);
const QColor Red(255, 0, 0);
const QColor Magenta(200, 0, 200);

// Builds a whole HTML page whose body has no margin and the given background, so every point of
// the view shows that colour. extraBody goes inside the body. For example,
// colouredPage("rgb(0,200,0)") fills the 300×200 browser with Green.
QByteArray colouredPage(const char* colour, const QByteArray& extraBody = {})
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
           "<body style=\"margin:0;background:" +
           QByteArray(colour) + "\">" + extraBody + "</body></html>";
}

// Receives what the program hands to the desktop's opener (QDesktopServices::openUrl).
class Opener : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to the desktop opener, in order. init() clears it, so each test function
    // counts from zero.
    QList<QUrl> opened;
public Q_SLOTS:
    // setUrlHandler names this slot by string, so it must stay a slot taking a QUrl.
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

// init() gives each test function and data row a new server and browser, and cleanup() deletes
// both. m_opener lives for the whole run because initTestCase() registers it once as the URL
// handler.
class TestWebBrowser : public QObject
{
    Q_OBJECT

    HttpServer* m_server = nullptr;
    // A parentless top-level widget, deleted by hand in cleanup().
    WebBrowser* m_browser = nullptr;
    Opener m_opener;

    // Blue ground, and a fallback page of its own colour so that it can be told apart.
    WebBrowser* makeBrowser()
    {
        // The magenta fallback differs from the blue ground and from every served page, so one
        // pixel tells which of the three is on screen.
        WebViewSettings settings;
        settings.background = Blue;
        settings.fallbackHtml = QString::fromUtf8(colouredPage("rgb(200,0,200)"));
        // Without a parent the browser is its own window. At 300×200, (150, 100) is its centre,
        // the point every check samples.
        auto* browser = new WebBrowser(nullptr, settings);
        browser->resize(300, 200);
        browser->show();
        return browser;
    }

    // Returns false only when no loadFinished arrives within the timeout. Otherwise *ok receives
    // the second argument of the first loadFinished, and later emissions are ignored.
    bool loadAndWait(const QString& address, bool* ok = nullptr, int timeoutMs = 30000)
    {
        // The spy exists before navigate() is called, so a loadFinished emitted during the call is
        // still caught.
        QSignalSpy finished(m_browser, &WebBrowser::loadFinished);
        m_browser->navigate(address);
        if (!finished.wait(timeoutMs))
            return false;
        if (ok)
            *ok = finished.first().at(1).toBool();
        return true;
    }

    // Every file below the directory, relative names.
    static QStringList filesBelow(const QString& dir)
    {
        QStringList out;
        // Hidden and system files are listed too, so no matching file below dir escapes the check.
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(it.next());
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every scheme a link could be handed on with goes to m_opener. No test then reaches the
        // real desktop, and each hand-off is recorded.
        for (const char* scheme : {"http", "https", "ftp", "file", "custom", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_opener, "open");
    }

    void cleanupTestCase()
    {
        // URL handlers are process-wide, so they are removed only after all tests have run.
        for (const char* scheme : {"http", "https", "ftp", "file", "custom", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void init()
    {
        m_server = new HttpServer(this);
        // A failed listen aborts the test function before any browser is made.
        QVERIFY(m_server->listen());
        m_browser = makeBrowser();
        // The spy is made before engineLoaded() is asked, so readiness arriving between the two is
        // not lost. An engine that is already loaded needs no wait.
        QSignalSpy ready(m_browser, &WebBrowser::engineReady);
        QVERIFY(m_browser->engineLoaded() || ready.wait(30000));
        m_opener.opened.clear();
    }

    void cleanup()
    {
        // Deleting a null pointer does nothing, so this also holds when init() failed before
        // makeBrowser(). Resetting both pointers keeps the next init() from seeing stale ones.
        delete m_browser;
        m_browser = nullptr;
        delete m_server;
        m_server = nullptr;
    }

    void loopbackPageRenders()
    {
        m_server->route(QStringLiteral("/green.html"),
                        HttpAnswer::page(colouredPage("rgb(0,200,0)")));
        bool ok = false;
        QVERIFY(loadAndWait(m_server->url(QStringLiteral("/green.html")), &ok));
        QVERIFY(ok);
        // Exactly one request: a second fetch of the same page fails the test.
        QCOMPARE(m_server->requestCount(QStringLiteral("/green.html")), 1);
        // waitForPixel returns the last colour it saw, and its name is printed when it is not
        // Green.
        const QColor seen = waitForPixel(m_browser, QPoint(150, 100), Green);
        QVERIFY2(sameColour(seen, Green), qPrintable(seen.name()));
    }

    void unreachableShowsFallback()
    {
        bool ok = true;
        // Nothing accepts connections on refusedPort(), so the load must end and report failure.
        QVERIFY(loadAndWait(
            QStringLiteral("http://127.0.0.1:%1/ad/fmad.html").arg(tavirel::test::refusedPort()),
            &ok));
        QVERIFY(!ok);
        const QColor seen = waitForPixel(m_browser, QPoint(150, 100), Magenta);
        QVERIFY2(sameColour(seen, Magenta), qPrintable(seen.name()));
        // The fallback replaces the engine's own error page for good.
        QTest::qWait(1000);
        // grabLogical takes one snapshot without waiting, so the centre must still be magenta a
        // second after it first appeared.
        QVERIFY(sameColour(tavirel::test::grabLogical(m_browser).pixelColor(150, 100), Magenta));
    }

    // A page that opens a window by script gets none, and no request for it leaves.
    void scriptedWindowOpenGetsNothing()
    {
        // /popup.html is served so that a request for it, if one were made, would be counted
        // rather than lost.
        m_server->route(QStringLiteral("/popup.html"),
                        HttpAnswer::page(colouredPage("rgb(0,200,0)")));
        // The script reports through fetch whether window.open returned a window.
        // "/report?opened=false" means it got null.
        m_server->route(QStringLiteral("/opener.html"),
                        HttpAnswer::page(colouredPage(
                            "rgb(0,200,0)", "<script>var w = window.open('/popup.html', '_blank');"
                                            "fetch('/report?opened=' + (w !== null));</script>")));
        const int widgetsBefore = QApplication::topLevelWidgets().size();
        QVERIFY(loadAndWait(m_server->url(QStringLiteral("/opener.html"))));
        // The report shows the script ran. The further 1.5 s gives a late popup request or window
        // time to appear before counting.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/report")) == 1, 20000);
        QTest::qWait(1500);
        QCOMPARE(m_server->requests().filter(QStringLiteral("/report")).first(),
                 QStringLiteral("/report?opened=false"));
        QCOMPARE(m_server->requestCount(QStringLiteral("/popup.html")), 0);
        QVERIFY(m_opener.opened.isEmpty());
        // An unchanged count of top-level widgets means the engine opened no window of its own
        // either.
        QCOMPARE(QApplication::topLevelWidgets().size(), widgetsBefore);
    }

    // A link the user clicks that asks for a new window goes to the desktop's web browser
    // (http and https only); the banner itself stays where it is and fetches nothing.
    void clickedNewWindowLink_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("handedOn");
        // SERVER stands for the server's base URL, which is known only once init() has started the
        // server.
        QTest::newRow("http") << QStringLiteral("SERVER/elsewhere.html") << true;
        QTest::newRow("custom scheme") << QStringLiteral("custom:thing") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:1/file") << false;
    }

    void clickedNewWindowLink()
    {
        QFETCH(QString, href);
        QFETCH(bool, handedOn);
        // For example, "SERVER/elsewhere.html" becomes the server's URL for /elsewhere.html, which
        // is then the exact URL expected at the opener.
        href.replace(QLatin1String("SERVER"), m_server->url(QString()));
        // The link has target _blank and fills the viewport, so a click at the centre lands on it.
        const QByteArray link = "<a target=\"_blank\" href=\"" + href.toUtf8() +
                                "\" style=\"display:block;width:100vw;height:100vh\">x</a>";
        m_server->route(QStringLiteral("/links.html"),
                        HttpAnswer::page(colouredPage("rgb(0,200,0)", link)));
        // /elsewhere.html is red. If the banner followed the link itself, the final pixel check
        // would fail and its request count would rise above zero.
        m_server->route(QStringLiteral("/elsewhere.html"),
                        HttpAnswer::page(colouredPage("#ff0000")));
        const int widgetsBefore = QApplication::topLevelWidgets().size();
        QVERIFY(loadAndWait(m_server->url(QStringLiteral("/links.html"))));
        QVERIFY(sameColour(waitForPixel(m_browser, QPoint(150, 100), Green), Green));

        // The click goes to the view's focus proxy, the widget that takes input for the engine. A
        // null proxy fails the test instead of crashing it.
        QWidget* target = m_browser->viewWidget()->focusProxy();
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(150, 100));
        if (handedOn) {
            QTRY_COMPARE_WITH_TIMEOUT(m_opener.opened.size(), 1, 20000);
            QCOMPARE(m_opener.opened.first(), QUrl(href));
        }
        // The extra wait lets a duplicate or late hand-off show up. A row with handedOn false must
        // record none.
        QTest::qWait(1500);
        QCOMPARE(m_opener.opened.size(), handedOn ? 1 : 0);
        QCOMPARE(m_server->requestCount(QStringLiteral("/elsewhere.html")), 0);
        QCOMPARE(QApplication::topLevelWidgets().size(), widgetsBefore);
        QVERIFY(sameColour(tavirel::test::grabLogical(m_browser).pixelColor(150, 100), Green));
    }

    // Whatever a page asks for is refused as if the user had said no, and the page sees that.
    void permissionsDenied_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("expected");
        // The error callback reports "denied" for PERMISSION_DENIED. Any other code arrives as,
        // for example, "error2" and fails the row.
        QTest::newRow("geolocation")
            << QByteArray("navigator.geolocation.getCurrentPosition("
                          "function() { report('granted'); },"
                          "function(e) { report(e.code === e.PERMISSION_DENIED ? 'denied' : "
                          "'error' + e.code); });")
            << QStringLiteral("denied");
        // requestPermission resolves with the permission string itself, so report() receives
        // "denied" directly.
        QTest::newRow("notifications")
            << QByteArray("Notification.requestPermission().then(report);")
            << QStringLiteral("denied");
        // The rejection's name is reported. NotAllowedError is the denial, as opposed to a name
        // that says no device exists.
        QTest::newRow("camera and microphone")
            << QByteArray(
                   "navigator.mediaDevices.getUserMedia({video: true, audio: true})"
                   ".then(function() { report('granted'); }, function(e) { report(e.name); });")
            << QStringLiteral("NotAllowedError");
        QTest::newRow("desktop capture")
            << QByteArray(
                   "navigator.mediaDevices.getDisplayMedia({video: true})"
                   ".then(function() { report('granted'); }, function(e) { report(e.name); });")
            << QStringLiteral("NotAllowedError");
    }

    void permissionsDenied()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, expected);
        // report() turns a result into a request, so the outcome is read from the server's log.
        // For example, "denied" arrives as "/report?r=denied".
        m_server->route(
            QStringLiteral("/ask.html"),
            HttpAnswer::page(colouredPage(
                "rgb(0,200,0)", "<script>function report(r) { fetch('/report?r=' + r); }\n" +
                                    script + "</script>")));
        QVERIFY(loadAndWait(m_server->url(QStringLiteral("/ask.html"))));
        // Exactly one report must arrive, and the first matching request is compared with its full
        // query.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/report")) == 1, 20000);
        QCOMPARE(m_server->requests().filter(QStringLiteral("/report")).first(),
                 QStringLiteral("/report?r=") + expected);
    }

    // Downloads are cancelled: the request may reach the server, but nothing lands on disk.
    void downloadsCancelled_data()
    {
        QTest::addColumn<QString>("start"); // the page that starts it
        // This page clicks its own download link by script, with no user input.
        QTest::newRow("link with download attribute") << QStringLiteral("/linkdownload.html");
        // Navigating straight to /data.bin gets the attachment answer directly.
        QTest::newRow("attachment") << QStringLiteral("/data.bin");
    }

    void downloadsCancelled()
    {
        QFETCH(QString, start);
        // A 64 KiB filler followed by a marker, sent as an octet-stream attachment named
        // tavirel-data.bin.
        HttpAnswer file = HttpAnswer::page(QByteArray(64 * 1024, 'x') + "tavirel-download-marker",
                                           "application/octet-stream");
        file.headers.append({QByteArray("Content-Disposition"),
                             QByteArray("attachment; filename=\"tavirel-data.bin\"")});
        m_server->route(QStringLiteral("/data.bin"), file);
        m_server->route(
            QStringLiteral("/linkdownload.html"),
            HttpAnswer::page(colouredPage(
                "rgb(0,200,0)", "<a id=\"d\" download=\"tavirel-data.bin\" "
                                "href=\"/data.bin\">x</a>"
                                "<script>document.getElementById('d').click();</script>")));
        // The places a download could land: the home folder, the download folder, the working
        // directory and the temp directory.
        const QStringList places = {
            QDir::homePath(), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
            QDir::currentPath(), QDir::tempPath()};
        QStringList before;
        for (const QString& place : places)
            before += filesBelow(place).filter(QStringLiteral("tavirel-data"));

        m_browser->navigate(m_server->url(start));
        // The request reaching the server shows the download started. The following 3 s give a
        // file being saved time to appear.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/data.bin")) >= 1, 20000);
        QTest::qWait(3000);
        QStringList after;
        for (const QString& place : places)
            after += filesBelow(place).filter(QStringLiteral("tavirel-data"));
        // Equal lists together with an empty before mean no matching file exists afterwards. A
        // leftover from an earlier run fails the test instead of hiding a new one.
        QCOMPARE(after, before);
        QVERIFY(before.isEmpty());
    }

    // Only http and https pages are shown: other schemes are neither loaded nor handed on.
    void nonWebSchemesRefused_data()
    {
        QTest::addColumn<QString>("address");
        // FILE is replaced in the test itself by the file: URL of a red page written to a
        // temporary directory.
        QTest::newRow("file") << QStringLiteral("FILE");
        QTest::newRow("ftp")
            << QStringLiteral("ftp://127.0.0.1:%1/x").arg(tavirel::test::refusedPort());
        QTest::newRow("custom") << QStringLiteral("custom:anything");
        QTest::newRow("mailto") << QStringLiteral("mailto:someone@tavirel.example");
        // The javascript: and data: rows would turn the view red if they ran or were shown.
        QTest::newRow("javascript")
            << QStringLiteral("javascript:document.body.style.background='red'");
        QTest::newRow("data") << QStringLiteral("data:text/html,<body style=background:red>");
    }

    void nonWebSchemesRefused()
    {
        QFETCH(QString, address);
        // dir lives until the function ends, so the red file still exists when navigate() is
        // called.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (address == QLatin1String("FILE")) {
            QFile red(dir.filePath(QStringLiteral("red.html")));
            QVERIFY(red.open(QIODevice::WriteOnly));
            red.write(colouredPage("#ff0000"));
            red.close();
            address = QUrl::fromLocalFile(red.fileName()).toString();
        }
        m_server->route(QStringLiteral("/green.html"),
                        HttpAnswer::page(colouredPage("rgb(0,200,0)")));
        // A green page goes first. A refused address then leaves green on screen, while a shown
        // one turns it red.
        QVERIFY(loadAndWait(m_server->url(QStringLiteral("/green.html"))));
        QVERIFY(sameColour(waitForPixel(m_browser, QPoint(150, 100), Green), Green));

        m_browser->navigate(address);
        // No signal is awaited, because a refused address may emit none. The fixed wait gives a
        // shown page time to render.
        QTest::qWait(2000);
        const QColor seen = tavirel::test::grabLogical(m_browser).pixelColor(150, 100);
        // Unlike the other checks, this one passes 60 as sameColour's third argument. Anything it
        // matches with Red fails, and nothing may have been handed on.
        QVERIFY2(!sameColour(seen, Red, 60), qPrintable(seen.name()));
        QVERIFY(m_opener.opened.isEmpty());
    }
};

int main(int argc, char** argv)
{
    // Fake camera and microphone, so that only the permission stands between a page and them.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --use-fake-device-for-media-stream");
    // Runs before the QApplication below is constructed.
    WebBrowser::prepareProcess(); // as the program does
    QApplication app(argc, argv);
    TestWebBrowser tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_webbrowser.moc"
