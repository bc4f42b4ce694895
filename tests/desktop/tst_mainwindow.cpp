// Form1 on a real X server: geometry, window hints, stacking, start-up order, banner.
#include "app/mainwindow.h"
#include "app/radioapp.h"
#include "app/setup.h"
#include "support/desktopmain.h"
#include "support/httpserver.h"
#include "support/pixels.h"
#include "support/ports.h"
#include "support/xprops.h"
#include "support/xvfb.h"
#include "widgets/mediaplayer.h"
#include "widgets/webbrowser.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using tavirel::MainWindow;
using tavirel::MainWindowConfig;
using tavirel::RadioApp;
using tavirel::WebBrowser;
using tavirel::test::HttpAnswer;
using tavirel::test::HttpServer;
using tavirel::test::sameColour;

namespace {

const QColor Blue(0, 0, 255);
const QColor Green(0, 200, 0);
const QString Title = QStringLiteral("Tavirel网络收音机1.0 迷你免安装版");
const QString AdPath = QStringLiteral("/ad/fmad.html");

HttpAnswer page(const QByteArray& body, int delayMs = 0)
{
    HttpAnswer p = HttpAnswer::page(body);
    p.delayMs = delayMs;
    return p;
}

QByteArray greenPage()
{
    return "<!DOCTYPE html><html><body style=\"margin:0;background:rgb(0,200,0)\"></body></html>";
}

bool isSelfOrChildOf(const QWidget* w, const QWidget* ancestor)
{
    for (; w; w = w->parentWidget()) {
        if (w == ancestor)
            return true;
    }
    return false;
}

// Records, for Form1's first Show event, what the banner had been asked for by then.
class ShowWatcher : public QObject
{
public:
    int shows = 0;
    int navigateCountAtShow = -1;
    QString addressAtShow;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && o->objectName() == QLatin1String("Form1")) {
            if (auto* form = qobject_cast<MainWindow*>(o); form && shows++ == 0) {
                navigateCountAtShow = form->banner()->navigateCount();
                addressAtShow = form->banner()->requestedAddress();
            }
        }
        return false;
    }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpServer> m_server;

    MainWindowConfig config()
    {
        MainWindowConfig c;
        c.advertisementAddress = m_server->url(AdPath);
        return c;
    }

private Q_SLOTS:
    void initTestCase() { tavirel::configureApplication(); }

    // What main() sets up besides the windows.
    void applicationSetup()
    {
        QCOMPARE(QApplication::applicationName(), QStringLiteral("tavirel-radio"));
        // The version of the project, as the build made it.
        QCOMPARE(QApplication::applicationVersion(), QStringLiteral(TAVIREL_PROJECT_VERSION));
        QCOMPARE(QLocale().name(), QStringLiteral("zh_CN"));
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        // A display name would be appended to every window title.
        QCOMPARE(QApplication::applicationDisplayName(), QApplication::applicationName());
        QVERIFY(!QFont::substitutes(QStringLiteral("黑体")).isEmpty());
    }

    void init()
    {
        m_server = std::make_unique<HttpServer>();
        QVERIFY(m_server->listen());
        m_server->route(AdPath, page(greenPage()));
    }

    void cleanup() { m_server.reset(); }

    void layout()
    {
        MainWindow form(config());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QCOMPARE(form.objectName(), QStringLiteral("Form1"));
        QCOMPARE(form.windowTitle(), Title);
        QCOMPARE(form.playerView()->objectName(), QStringLiteral("WindowsMediaPlayer1"));
        QCOMPARE(form.playerView()->player(), form.player());
        QCOMPARE(form.banner()->objectName(), QStringLiteral("WebBrowser1"));

        // The client area is 301 x 333 below the menu bar, and the window is exactly that.
        QWidget* client = form.clientArea();
        QCOMPARE(client->size(), QSize(301, 333));
        QVERIFY(form.menuBar()->isVisible());
        const QRect clientInForm(client->mapTo(&form, QPoint(0, 0)), client->size());
        QCOMPARE(clientInForm.top(), form.menuBar()->geometry().bottom() + 1);
        QCOMPARE(clientInForm.left(), 0);
        QCOMPARE(form.size(), QSize(301, form.menuBar()->height() + 333));
        QCOMPARE(form.minimumSize(), form.size());
        QCOMPARE(form.maximumSize(), form.size());

        // The two components, in client coordinates, browser stacked above the player.
        QCOMPARE(form.banner()->parentWidget(), client);
        QCOMPARE(form.playerView()->parentWidget(), client);
        QCOMPARE(form.banner()->geometry(), QRect(-10, -16, 312, 287));
        QCOMPARE(form.playerView()->geometry(), QRect(0, 0, 302, 335));
        const QObjectList order = client->children();
        QVERIFY(order.indexOf(form.banner()) > order.indexOf(form.playerView()));
        QVERIFY(isSelfOrChildOf(client->childAt(150, 100), form.banner()));
        QVERIFY(isSelfOrChildOf(client->childAt(150, 300), form.playerView()));
        // Together they cover the whole client area.
        for (const QPoint p : {QPoint(0, 0), QPoint(300, 0), QPoint(0, 332), QPoint(300, 332),
                               QPoint(150, 270), QPoint(150, 271)})
            QVERIFY2(client->childAt(p), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));

        // Tab order: the player first, then the browser.
        QWidget* w = &form;
        int playerAt = -1, browserAt = -1;
        for (int i = 0; i < 200 && (playerAt < 0 || browserAt < 0); ++i) {
            w = w->nextInFocusChain();
            if (playerAt < 0 && isSelfOrChildOf(w, form.playerView()))
                playerAt = i;
            if (browserAt < 0 && isSelfOrChildOf(w, form.banner()))
                browserAt = i;
        }
        QVERIFY(playerAt >= 0);
        QVERIFY(browserAt > playerAt);
    }

    // Pure blue where nothing covers the window; the components normally cover all of it.
    void background()
    {
        MainWindow form(config());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.clientArea()->palette().color(QPalette::Window), Blue);
        QVERIFY(form.clientArea()->autoFillBackground());
        form.banner()->hide();
        form.playerView()->hide();
        const QImage image = tavirel::test::grabLogical(form.clientArea());
        for (const QPoint p : {QPoint(0, 0), QPoint(150, 166), QPoint(300, 332)})
            QCOMPARE(image.pixelColor(p), Blue);
    }

    // What a window manager reads: fixed size, no minimize or maximize, the exact title.
    void windowHints()
    {
        MainWindow form(config());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const WId id = form.winId();
        QTRY_COMPARE(tavirel::test::xMinimumSize(id), form.size());
        QCOMPARE(tavirel::test::xMaximumSize(id), form.size());
        QCOMPARE(tavirel::test::xWindowSize(id), form.size());

        const QList<quint32> mwm =
            tavirel::test::xPropertyWords(id, QStringLiteral("_MOTIF_WM_HINTS"));
        QCOMPARE(mwm.size(), 5);
        const quint32 flags = mwm[0], functions = mwm[1], decorations = mwm[2];
        QVERIFY(flags & 1u); // functions given
        QVERIFY(flags & 2u); // decorations given
        using namespace tavirel::test;
        QVERIFY(!(functions & MwmFuncAll));
        QVERIFY(!(functions & MwmFuncMinimize));
        QVERIFY(!(functions & MwmFuncMaximize));
        QVERIFY(functions & MwmFuncMove);
        QVERIFY(functions & MwmFuncClose);
        QVERIFY(!(decorations & MwmDecorAll));
        QVERIFY(!(decorations & MwmDecorMinimize));
        QVERIFY(!(decorations & MwmDecorMaximize));
        QVERIFY(decorations & MwmDecorTitle);
        QVERIFY(decorations & MwmDecorMenu);

        const Qt::WindowFlags wf = form.windowFlags();
        QVERIFY(!(wf & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(wf & Qt::WindowMaximizeButtonHint));
        QVERIFY(wf & Qt::WindowCloseButtonHint);

        // The title bar shows exactly the window's title, nothing appended.
        QCOMPARE(xProperty(id, QStringLiteral("_NET_WM_NAME")).trimmed(),
                 QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"") + Title + QLatin1Char('"'));
    }

    // Form_Load hands the advertisement address to the banner exactly once, before the window
    // is first shown; the page is requested once.
    void formLoadBeforeShow()
    {
        ShowWatcher watcher;
        qApp->installEventFilter(&watcher);
        RadioApp app(config());
        app.start();
        qApp->removeEventFilter(&watcher);
        MainWindow* form = app.mainWindow();
        QVERIFY(form);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QCOMPARE(watcher.shows, 1);
        QCOMPARE(watcher.navigateCountAtShow, 1);
        QCOMPARE(watcher.addressAtShow, m_server->url(AdPath));

        QSignalSpy finished(form->banner(), &WebBrowser::loadFinished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().at(0).toUrl(), QUrl(m_server->url(AdPath)));
        QVERIFY(finished.first().at(1).toBool());
        const QColor seen =
            tavirel::test::waitForPixel(form, form->banner()->mapTo(form, QPoint(160, 150)), Green);
        QVERIFY2(sameColour(seen, Green), qPrintable(seen.name()));
        QTest::qWait(1000);
        QCOMPARE(form->banner()->navigateCount(), 1);
        QCOMPARE(m_server->requests(), QStringList{AdPath});
    }

    // The window does not wait for the page: with the page held back five seconds, Form1 is
    // on screen long before the answer goes out.
    void shownWithoutWaitingForPage()
    {
        m_server->route(AdPath, page(greenPage(), 5000));
        QElapsedTimer clock;
        qint64 requestedAt = -1;
        connect(m_server.get(), &HttpServer::requestReceived, this,
                [&] { requestedAt = clock.elapsed(); });
        clock.start();
        RadioApp app(config());
        app.start();
        QVERIFY(QTest::qWaitForWindowExposed(app.mainWindow()));
        const qint64 exposedAt = clock.elapsed();

        QSignalSpy finished(app.mainWindow()->banner(), &WebBrowser::loadFinished);
        QVERIFY(finished.wait(40000));
        const qint64 loadedAt = clock.elapsed();
        QVERIFY(finished.first().at(1).toBool());
        QVERIFY(requestedAt >= 0);
        qInfo("exposed %lld ms, page requested %lld ms, loaded %lld ms after start", exposedAt,
              requestedAt, loadedAt);
        // The answer left no earlier than requestedAt + 5000.
        QVERIFY(exposedAt < requestedAt + 5000);
        QVERIFY(loadedAt >= requestedAt + 4900);
        QVERIFY(exposedAt < loadedAt);
    }

    // A banner page shows what a web browser shows behind it: white where it sets no
    // background of its own, its own colour where it does (the window's blue only stands in
    // before the first page comes in).
    void bannerPageBackground_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("no background")
            << QByteArray("<!DOCTYPE html><html><body><p>广告 ad</p></body></html>")
            << QColor(Qt::white);
        QTest::newRow("own background") << greenPage() << Green;
    }

    void bannerPageBackground()
    {
        QFETCH(QByteArray, body);
        QFETCH(QColor, expected);
        m_server->route(AdPath, page(body));
        RadioApp app(config());
        app.start();
        MainWindow* form = app.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QSignalSpy finished(form->banner(), &WebBrowser::loadFinished);
        QVERIFY(finished.wait(30000));
        QVERIFY(finished.first().at(1).toBool());
        // Well away from the text, in the banner's middle and lower part.
        for (const QPoint p : {QPoint(160, 150), QPoint(290, 260)}) {
            const QColor seen =
                tavirel::test::waitForPixel(form, form->banner()->mapTo(form, p), expected);
            QVERIFY2(sameColour(seen, expected), qPrintable(seen.name()));
        }
    }

    // With nothing listening at the advertisement address the banner shows the window's own
    // blue, and the window works as usual.
    void unreachableBannerIsBlue()
    {
        MainWindowConfig c;
        c.advertisementAddress =
            QStringLiteral("http://127.0.0.1:%1/ad/fmad.html").arg(tavirel::test::refusedPort());
        RadioApp app(c);
        app.start();
        MainWindow* form = app.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QSignalSpy finished(form->banner(), &WebBrowser::loadFinished);
        QVERIFY(finished.wait(30000));
        QVERIFY(!finished.first().at(1).toBool());
        QTest::qWait(1000);
        const QImage image = tavirel::test::grabLogical(form->banner());
        for (const QPoint p : {QPoint(20, 20), QPoint(160, 150), QPoint(300, 280)})
            QVERIFY2(sameColour(image.pixelColor(p), Blue), qPrintable(image.pixelColor(p).name()));
        QVERIFY(form->isVisible());
    }
};

TAVIREL_DESKTOP_TEST_MAIN(TestMainWindow, .bus = tavirel::test::DesktopTestOptions::Bus::Inherited,
                          .use96Dpi = true, .prepareProcess = tavirel::WebBrowser::prepareProcess)
#include "tst_mainwindow.moc"
