// "最小化" and the way back, on a real X server with a real XEmbed tray host (trayer) and
// real pointer input (xdotool through XTest).
#include "app/radioapp.h"
#include "app/setup.h"
#include "support/desktopmain.h"
#include "support/desktopprobe.h"
#include "support/httpserver.h"
#include "support/pixels.h"
#include "support/streamservers.h"
#include "support/xvfb.h"
#include "tray/trayminimizer.h"
#include "widgets/webbrowser.h"
#include "windows/chatroomwindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <memory>

using namespace tavirel;
using namespace tavirel::test;

// Runs a helper that checks with QVERIFY, and stops the test function if it failed.
#define STEP(call)                                                                                 \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

namespace {

// Qt's XEmbed icon windows of this process that are shown (docked or trying to dock).
QList<QWidget*> xembedIconWindows()
{
    QList<QWidget*> found;
    const QWidgetList topLevels = QApplication::topLevelWidgets();
    for (QWidget* w : topLevels) {
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible())
            found << w;
    }
    return found;
}

// Whether a process has ended (gone, or a zombie its parent has not reaped yet).
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// What the banner shows at the moment its window is exposed again.
class ExposeLook : public QObject
{
public:
    ExposeLook(QWindow* window, WebBrowser* banner) : m_banner(banner)
    {
        window->installEventFilter(this);
    }
    bool seen = false;
    bool snapshot = false;
    QColor colour;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!seen && event->type() == QEvent::Expose &&
            static_cast<QWindow*>(watched)->isExposed()) {
            seen = true;
            snapshot = m_banner->showsSnapshot();
            colour = grabLogical(m_banner).pixelColor(150, 150);
        }
        return false;
    }

private:
    WebBrowser* m_banner;
};

const QColor BannerGreen(0, 200, 0);

// The scale this run was started at (a child run at another density sets it).
double testScale()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("TAVIREL_TRAY_SCALE").toDouble(&ok);
    return ok && scale > 0 ? scale : 1.0;
}

} // namespace

class TestTray : public QObject
{
    Q_OBJECT

    HttpServer m_pages;
    PcmCapture m_pcm; // what Form1's player plays, instead of a sound device
    Background m_trayer;
    std::unique_ptr<RadioApp> m_app;
    quint64 m_root = 0;

    MainWindow* form1() const { return m_app->mainWindow(); }
    TrayMinimizer* tray() const { return m_app->tray(); }

    bool startTrayer()
    {
        if (!m_trayer.start(QStringLiteral("trayer"),
                            {QStringLiteral("--edge"), QStringLiteral("top"),
                             QStringLiteral("--align"), QStringLiteral("right"),
                             QStringLiteral("--widthtype"), QStringLiteral("request"),
                             QStringLiteral("--height"), QStringLiteral("32")}))
            return false;
        return QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000);
    }

    bool stopTrayer()
    {
        m_trayer.stop();
        return QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 20000);
    }

    // The docked icon's place on the screen, in X pixels.
    QRect iconOnScreen()
    {
        const QList<QWidget*> icons = xembedIconWindows();
        return icons.size() == 1 ? nativeGeometry(icons.first()->winId()) : QRect();
    }

    // Waits until exactly one icon of ours is docked, i.e. reparented into the tray host.
    bool waitDocked()
    {
        return QTest::qWaitFor(
            [this] {
                const QList<QWidget*> icons = xembedIconWindows();
                return icons.size() == 1 && parentWindow(icons.first()->winId()) != m_root &&
                       parentWindow(icons.first()->winId()) != 0 && iconOnScreen().isValid();
            },
            20000);
    }

    // Chooses "最小化" on Form1's menu bar with a real click.
    void chooseMinimize()
    {
        QAction* zxh = form1()->menuBar()->findChild<QAction*>(QStringLiteral("zxh"));
        QVERIFY(zxh);
        const QRect item = form1()->menuBar()->actionGeometry(zxh);
        QVERIFY(item.isValid());
        const QRect window = nativeGeometry(form1()->winId());
        QVERIFY(window.isValid());
        const qreal dpr = form1()->devicePixelRatioF();
        const QPoint inWindow = form1()->menuBar()->mapTo(form1(), item.center());
        const QPoint target = window.topLeft() + (QPointF(inWindow) * dpr).toPoint();
        // Point first, as a user would: the menu bar sees the pointer arrive, then the click.
        QVERIFY(pointerMove(target));
        QTest::qWait(200);
        QVERIFY(pointerClick(target, 1));
    }

    void minimizeToTray()
    {
        chooseMinimize();
        QTRY_VERIFY_WITH_TIMEOUT(tray()->isInTray(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!form1()->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(mapState(form1()->winId()), QStringLiteral("IsUnMapped"), 10000);
        QVERIFY(waitDocked());
    }

    void doubleClickIcon()
    {
        const QRect icon = iconOnScreen();
        QVERIFY(icon.isValid());
        QVERIFY(pointerClick(icon.center(), 1, 2));
    }

    void verifyRestored(const QRect& geometryBefore)
    {
        QTRY_VERIFY_WITH_TIMEOUT(form1()->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(mapState(form1()->winId()), QStringLiteral("IsViewable"), 10000);
        QVERIFY(!form1()->isMinimized());
        QCOMPARE(form1()->geometry(), geometryBefore);
        QVERIFY(!tray()->isInTray());
        // The icon is gone from the tray, not just hidden.
        QTRY_VERIFY_WITH_TIMEOUT(xembedIconWindows().isEmpty(), 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_root = rootWindow();
        QVERIFY(m_root != 0);
        QVERIFY(m_pages.listen());
        m_pages.route(
            QStringLiteral("/ad.html"),
            HttpAnswer::page("<html><body style=\"background:#00c800\">ad</body></html>"));
        QVERIFY(startTrayer());
        MainWindowConfig config;
        config.advertisementAddress = m_pages.url(QStringLiteral("/ad.html"));
        config.player.engine.pcm = m_pcm.tap();
        m_app = std::make_unique<RadioApp>(config);
        m_app->setChatRoomAddress(m_pages.url(QStringLiteral("/chatRoom.html")));
        m_app->start();
        QVERIFY(QTest::qWaitForWindowExposed(form1(), 20000));
        QTRY_COMPARE_WITH_TIMEOUT(mapState(form1()->winId()), QStringLiteral("IsViewable"), 10000);
    }

    void cleanupTestCase()
    {
        m_app.reset();
        m_trayer.stop();
    }

    // One round: hidden, not minimized, not unloaded; one icon docked, showing the window's
    // icon with no tooltip.
    void minimizeHidesAndDocksOneIcon()
    {
        const QRect before = form1()->geometry();
        QPointer<MainWindow> alive = form1();
        STEP(minimizeToTray());
        QVERIFY(alive);
        QVERIFY(!form1()->isMinimized());
        QCOMPARE(form1()->geometry(), before);
        QCOMPARE(tray()->trayKind(), TrayKind::XEmbed);
        QCOMPARE(xembedIconWindows().size(), 1);
        QSystemTrayIcon* icon = tray()->trayIcon();
        QVERIFY(icon && icon->isVisible());
        QVERIFY(icon->toolTip().isEmpty());
        QVERIFY(xembedIconWindows().first()->toolTip().isEmpty());
        QVERIFY(!icon->icon().pixmap(16, 16).isNull());
        const QIcon windowIcon = form1()->windowIcon();
        if (!windowIcon.pixmap(16, 16).isNull()) {
            QCOMPARE(icon->icon().pixmap(16, 16).toImage(), windowIcon.pixmap(16, 16).toImage());
        }
        // Still counts as loaded for the end rule.
        QCOMPARE(m_app->lifetime().loadedCount(), 1);
    }

    void otherGesturesLeaveItHidden_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("reason"); // expected activation; -1: none
        QTest::newRow("hover") << "hover" << -1;
        QTest::newRow("single left click") << "left" << int(QSystemTrayIcon::Trigger);
        QTest::newRow("right click") << "right" << int(QSystemTrayIcon::Context);
        QTest::newRow("middle click") << "middle" << int(QSystemTrayIcon::MiddleClick);
    }

    void otherGesturesLeaveItHidden()
    {
        QFETCH(QString, gesture);
        QFETCH(int, reason);
        QVERIFY(tray()->isInTray());
        QVERIFY(waitDocked());
        QSignalSpy activated(tray()->trayIcon(), &QSystemTrayIcon::activated);
        const QRect icon = iconOnScreen();
        QVERIFY(icon.isValid());
        // Well apart from the previous row's click, so that two rows never make a double-click.
        QTest::qWait(QApplication::doubleClickInterval() + 300);
        if (gesture == QLatin1String("hover")) {
            QVERIFY(pointerMove(icon.topLeft() + QPoint(2, 2)));
            QVERIFY(pointerMove(icon.center()));
            QVERIFY(pointerMove(icon.bottomRight() - QPoint(2, 2)));
        } else {
            const int button = gesture == QLatin1String("left")    ? 1
                               : gesture == QLatin1String("right") ? 3
                                                                   : 2;
            QVERIFY(pointerClick(icon.center(), button));
        }
        if (reason >= 0) {
            // The gesture did reach the icon...
            QTRY_VERIFY_WITH_TIMEOUT(!activated.isEmpty(), 10000);
            QCOMPARE(activated.first().first().value<QSystemTrayIcon::ActivationReason>(),
                     QSystemTrayIcon::ActivationReason(reason));
        }
        if (gesture == QLatin1String("right")) {
            // The right button opens the icon's menu (the strip's commands); Escape closes
            // it without choosing anything.
            QTRY_VERIFY_WITH_TIMEOUT(tray()->trayIcon()->contextMenu() &&
                                         tray()->trayIcon()->contextMenu()->isVisible(),
                                     10000);
            QVERIFY(QProcess::execute(QStringLiteral("xdotool"),
                                      {QStringLiteral("key"), QStringLiteral("Escape")}) == 0);
            QTRY_VERIFY_WITH_TIMEOUT(!tray()->trayIcon()->contextMenu()->isVisible(), 10000);
        }
        // ...and changed nothing, also after a double-click interval has passed.
        QTest::qWait(QApplication::doubleClickInterval() + 300);
        QVERIFY(!form1()->isVisible());
        QCOMPARE(mapState(form1()->winId()), QStringLiteral("IsUnMapped"));
        QVERIFY(tray()->isInTray());
        QCOMPARE(xembedIconWindows().size(), 1);
        QVERIFY(parentWindow(xembedIconWindows().first()->winId()) != m_root);
        // Move the pointer away, leaving nothing hovering for the next row.
        QVERIFY(pointerMove(QPoint(500, 500)));
    }

    void doubleClickRestores()
    {
        if (!tray()->isInTray())
            STEP(minimizeToTray());
        QVERIFY(tray()->isInTray());
        const QRect before = form1()->geometry();
        QSignalSpy restored(tray(), &TrayMinimizer::restored);
        QTest::qWait(QApplication::doubleClickInterval() + 300);
        STEP(doubleClickIcon());
        STEP(verifyRestored(before));
        QCOMPARE(restored.count(), 1); // one double-click, one restore
        QCOMPARE(m_app->lifetime().loadedCount(), 1);
    }

    void secondRoundWorks()
    {
        const QRect before = form1()->geometry();
        STEP(minimizeToTray());
        QCOMPARE(xembedIconWindows().size(), 1);
        QTest::qWait(QApplication::doubleClickInterval() + 300);
        STEP(doubleClickIcon());
        STEP(verifyRestored(before));
    }

    // Hidden, not unloaded: the station that plays goes on playing behind the icon, and
    // still plays after the window is back.
    void playingGoesOnWhileHidden()
    {
        const QString tone = toneFile(QStringLiteral("mp3"), 440);
        QVERIFY(!tone.isEmpty());
        ScriptServer station;
        QVERIFY(station.start(QStringLiteral("stream"),
                              {QStringLiteral("--file"), tone, QStringLiteral("--content-type"),
                               QStringLiteral("audio/mpeg")}));
        const QString address = station.url(QStringLiteral("http"), QStringLiteral("/live"));
        // What a station's menu item does.
        form1()->player()->setUrl(address);
        QVERIFY(m_pcm.waitForTone(440, 30000));
        // The player's own look at the address, then the stream itself.
        const qsizetype requestsBeforeHide = station.requests().size();
        const QRect before = form1()->geometry();
        STEP(minimizeToTray());
        const qint64 framesAtHide = m_pcm.frames();
        QTest::qWait(2000);
        // Two seconds hidden: at least one second of sound went on reaching the output...
        QVERIFY2(m_pcm.frames() - framesAtHide >= qint64(player::PcmTap::Rate),
                 qPrintable(QString::number(m_pcm.frames() - framesAtHide)));
        // ...and it is still the station's tone, with no request made since hiding.
        QVERIFY(m_pcm.waitForTone(440, 5000));
        QCOMPARE(station.requests().size(), requestsBeforeHide);
        QCOMPARE(form1()->player()->url(), address);
        QTest::qWait(QApplication::doubleClickInterval() + 300);
        STEP(doubleClickIcon());
        STEP(verifyRestored(before));
        const qint64 framesAtRestore = m_pcm.frames();
        QVERIFY(m_pcm.waitForTone(440, 5000));
        QTRY_VERIFY_WITH_TIMEOUT(m_pcm.frames() > framesAtRestore, 5000);
        QCOMPARE(station.requests().size(), requestsBeforeHide);
        form1()->player()->stop();
    }

    // In the tray nobody sees the banner: its page is frozen, then discarded, and its
    // renderer process ends; the chat room, open meanwhile, keeps its page. Shown again, the
    // picture the banner had stands in for it from the first moment until the page is back
    // and painted. A page that loaded fine a short while ago comes back from the engine's
    // memory cache without a request, unless its server forbade keeping it; an older one
    // is asked for again.
    void bannerLetGoInTheTray_data()
    {
        QTest::addColumn<QByteArray>("cacheControl");
        QTest::addColumn<qint64>("freshForMs");
        QTest::addColumn<int>("newRequests");
        QTest::newRow("fresh") << QByteArray() << WebBrowser::FreshForMs << 0;
        QTest::newRow("fresh, not to be kept")
            << QByteArray("no-store") << WebBrowser::FreshForMs << 1;
        QTest::newRow("no longer fresh") << QByteArray() << qint64(0) << 1;
    }

    void bannerLetGoInTheTray()
    {
        QFETCH(QByteArray, cacheControl);
        QFETCH(qint64, freshForMs);
        QFETCH(int, newRequests);
        WebBrowser* banner = form1()->banner();
        banner->setReleaseTimes(1000, freshForMs);
        // The page, with the Cache-Control its server sends (none: a browser may keep it).
        HttpAnswer ad =
            HttpAnswer::fixed("text/html; charset=utf-8",
                              "<html><body style=\"background:#00c800\">ad</body></html>");
        if (!cacheControl.isEmpty())
            ad.headers.append({QByteArray("Cache-Control"), cacheControl});
        m_pages.route(QStringLiteral("/ad.html"), ad);
        QSignalSpy loaded(banner, &WebBrowser::loadFinished);
        banner->navigate(m_pages.url(QStringLiteral("/ad.html")));
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
        QVERIFY(loaded.first().at(1).toBool());
        QVERIFY(sameColour(waitForPixel(banner, QPoint(150, 150), BannerGreen), BannerGreen));
        const qint64 renderer = banner->renderProcessId();
        QVERIFY(renderer > 0);

        QAction* chat = form1()->menuBar()->findChild<QAction*>(QStringLiteral("tavirelchat"));
        QVERIFY(chat);
        if (!m_app->chatRoomWindow())
            chat->trigger();
        auto* chatRoom = qobject_cast<ChatRoomWindow*>(m_app->chatRoomWindow());
        QVERIFY(chatRoom);
        QTRY_VERIFY_WITH_TIMEOUT(chatRoom->browser()->renderProcessId() > 0, 30000);
        const qint64 chatRenderer = chatRoom->browser()->renderProcessId();
        QVERIFY(chatRenderer != renderer);

        const int requests = m_pages.requestCount(QStringLiteral("/ad.html"));
        const QRect before = form1()->geometry();
        QSignalSpy released(banner, &WebBrowser::pageReleased);
        STEP(minimizeToTray());
        // Frozen at once; discarded a second later.
        QTRY_VERIFY_WITH_TIMEOUT(banner->pageLifecycle() != PageLifecycle::Active, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(released.count(), 1, 30000);
        QCOMPARE(banner->pageLifecycle(), PageLifecycle::Discarded);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(renderer), 30000);
        QCOMPARE(banner->renderProcessId(), 0);
        // The chat room's page is still there, live.
        QCOMPARE(chatRoom->browser()->pageLifecycle(), PageLifecycle::Active);
        QCOMPARE(chatRoom->browser()->renderProcessId(), chatRenderer);
        QVERIFY(!processGone(chatRenderer));

        ExposeLook look(form1()->windowHandle(), banner);
        QSignalSpy restored(banner, &WebBrowser::pageRestored);
        QTest::qWait(QApplication::doubleClickInterval() + 300);
        STEP(doubleClickIcon());
        STEP(verifyRestored(before));
        QTRY_VERIFY_WITH_TIMEOUT(look.seen, 10000);
        QVERIFY(look.snapshot);
        QVERIFY2(sameColour(look.colour, BannerGreen), qPrintable(look.colour.name()));
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 30000);
        QVERIFY(!banner->showsSnapshot());
        QCOMPARE(banner->pageLifecycle(), PageLifecycle::Active);
        QVERIFY(banner->renderProcessId() > 0);
        QVERIFY(banner->renderProcessId() != renderer);
        QVERIFY(sameColour(waitForPixel(banner, QPoint(150, 150), BannerGreen), BannerGreen));
        QCOMPARE(m_pages.requestCount(QStringLiteral("/ad.html")) - requests, newRequests);
        banner->setReleaseTimes(WebBrowser::DiscardAfterMs, WebBrowser::FreshForMs);
        chatRoom->close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->chatRoomWindow(), 10000);
    }

    // The tray host goes away and comes back while the window is hidden: the icon docks
    // in the new host and still brings the window back.
    void iconComesBackWhenTrayHostRestarts()
    {
        const QRect before = form1()->geometry();
        STEP(minimizeToTray());
        QVERIFY(stopTrayer());
        QTRY_VERIFY_WITH_TIMEOUT(xembedIconWindows().isEmpty(), 20000);
        QVERIFY(!form1()->isVisible());
        QVERIFY(tray()->isInTray());
        QVERIFY(startTrayer());
        QVERIFY(waitDocked());
        QCOMPARE(xembedIconWindows().size(), 1);
        QTest::qWait(QApplication::doubleClickInterval() + 300);
        STEP(doubleClickIcon());
        STEP(verifyRestored(before));
    }

    // No notification area at all: "最小化" minimizes to the taskbar instead of hiding
    // the window where nothing could bring it back.
    void withoutTrayMinimizesToTaskbar()
    {
        QVERIFY(stopTrayer());
        QSignalSpy taskbar(tray(), &TrayMinimizer::minimizedToTaskbar);
        STEP(chooseMinimize());
        QTRY_VERIFY_WITH_TIMEOUT(form1()->isMinimized(), 10000);
        QCOMPARE(taskbar.count(), 1);
        QVERIFY(form1()->isVisible());
        QVERIFY(!tray()->isInTray());
        QVERIFY(xembedIconWindows().isEmpty());
        // Iconic, as the window manager is asked (WM_CHANGE_STATE); with no window manager
        // on this server the window stays mapped, never withdrawn.
        QTest::qWait(500);
        QVERIFY(mapState(form1()->winId()) != QLatin1String("IsUnMapped"));
        form1()->showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(!form1()->isMinimized(), 10000);
        QVERIFY(startTrayer());
    }

    // The same round at 144 dpi (scale 1.5), in a child run on its own X server: restoring
    // never depends on coordinates or the display's density.
    void restoresAtAnotherDensity()
    {
        if (testScale() != 1.0)
            QSKIP("this is the child run");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVIREL_TRAY_SCALE"), QStringLiteral("1.5"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("minimizeHidesAndDocksOneIcon"),
                     QStringLiteral("otherGesturesLeaveItHidden:single left click"),
                     QStringLiteral("doubleClickRestores")});
        QVERIFY(child.waitForStarted(10000));
        const bool finished = child.waitForFinished(180000);
        const QByteArray log = child.readAll();
        if (!finished) {
            child.kill();
            child.waitForFinished(10000);
        }
        QVERIFY2(finished, log.constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 log.constData());
        QVERIFY2(log.contains("device pixel ratio 1.5"), log.constData());
    }
};

int main(int argc, char** argv)
{
    const double scale = testScale();
    // A bus of our own without a StatusNotifierWatcher: Qt takes the XEmbed tray.
    return runDesktopTest(argc, argv,
                          {.dpi = qRound(96 * scale),
                           .scale = scale,
                           .prepareProcess = tavirel::prepareProcess,
                           .configureApplication = tavirel::configureApplication},
                          [](int argc_, char** argv_) {
                              fprintf(stderr, "device pixel ratio %g\n", qApp->devicePixelRatio());
                              return TAVIREL_QTEST_RUN(TestTray)(argc_, argv_);
                          });
}

#include "tst_tray.moc"
