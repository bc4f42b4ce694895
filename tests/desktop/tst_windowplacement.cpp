// The About and chat room windows on a real X server (no window manager): what they ask of
// the window manager, where they appear at each load, their independence from Form1, and
// the program's end rule with the real windows.
#include "app/radioapp.h"
#include "app/setup.h"
#include "support/desktopmain.h"
#include "support/desktopprobe.h"
#include "support/httpserver.h"
#include "support/xprops.h"
#include "support/xvfb.h"
#include "tray/trayminimizer.h"
#include "windows/chatroomwindow.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace tavirel;
using namespace tavirel::test;

class TestWindowPlacement : public QObject
{
    Q_OBJECT

    HttpServer m_pages;
    Background m_trayer;
    std::unique_ptr<RadioApp> m_app;

    void startApp()
    {
        MainWindowConfig config;
        config.advertisementAddress = m_pages.url(QStringLiteral("/ad.html"));
        m_app = std::make_unique<RadioApp>(config);
        m_app->setChatRoomAddress(m_pages.url(QStringLiteral("/chatRoom.html")));
        m_app->start();
        QVERIFY(QTest::qWaitForWindowExposed(m_app->mainWindow(), 20000));
    }

    void choose(const char* item)
    {
        QVERIFY(m_app->mainWindow());
        QAction* action = m_app->mainWindow()->menuBar()->findChild<QAction*>(QLatin1String(item));
        QVERIFY(action);
        action->trigger();
    }

    QWidget* open(const char* item)
    {
        choose(item);
        QWidget* w = QLatin1String(item) == QLatin1String("gywn") ? m_app->aboutWindow()
                                                                  : m_app->chatRoomWindow();
        if (w && !QTest::qWaitForWindowExposed(w, 20000))
            return nullptr;
        return w;
    }

    // Where the window's client area is on the screen, as the X server has it.
    static QPoint onScreen(QWidget* w) { return nativeGeometry(w->winId()).topLeft(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_pages.listen());
        const HttpAnswer page = HttpAnswer::page("<html><body>page</body></html>");
        m_pages.route(QStringLiteral("/ad.html"), page);
        m_pages.route(QStringLiteral("/chatRoom.html"), page);
        QVERIFY(m_trayer.start(QStringLiteral("trayer"),
                               {QStringLiteral("--edge"), QStringLiteral("bottom"),
                                QStringLiteral("--align"), QStringLiteral("right"),
                                QStringLiteral("--widthtype"), QStringLiteral("request")}));
        QVERIFY(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));
    }

    void cleanup() { m_app.reset(); }

    void cleanupTestCase() { m_trayer.stop(); }

    // What each window asks of the window manager: a fixed size, title bar with window
    // menu and close only, no icon, no owner, its caption.
    void windowManagerHints_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("client");
        QTest::newRow("About") << "gywn" << QStringLiteral("关于我们") << QSize(312, 206);
        QTest::newRow("chat room")
            << "tavirelchat" << QStringLiteral("Tavirel聊天室") << QSize(304, 272);
    }

    void windowManagerHints()
    {
        QFETCH(QString, item);
        QFETCH(QString, caption);
        QFETCH(QSize, client);
        startApp();
        QWidget* w = open(item.toLatin1().constData());
        QVERIFY(w);
        const quint64 id = w->winId();
        QCOMPARE(nativeGeometry(id).size(), client);
        QCOMPARE(xMinimumSize(w->winId()), client);
        QCOMPARE(xMaximumSize(w->winId()), client);
        // Motif hints: flags, functions, decorations.
        const QList<quint32> motif = xPropertyWords(w->winId(), QStringLiteral("_MOTIF_WM_HINTS"));
        QVERIFY(motif.size() >= 3);
        const quint32 flags = motif[0];
        const quint32 functions = motif[1];
        const quint32 decorations = motif[2];
        QVERIFY(flags & 1); // functions given
        // Qt always offers "resize" here; WM_NORMAL_HINTS' equal minimum and maximum above
        // are what keeps the frame fixed.
        QVERIFY(!(functions & (MwmFuncAll | MwmFuncMinimize | MwmFuncMaximize)));
        QVERIFY((functions & MwmFuncMove) && (functions & MwmFuncClose));
        QVERIFY(flags & 2); // decorations given
        QVERIFY(!(decorations & (MwmDecorAll | MwmDecorMinimize | MwmDecorMaximize)));
        QVERIFY((decorations & MwmDecorTitle) && (decorations & MwmDecorMenu));
        // No icon of its own: the window manager shows its default.
        QVERIFY(!hasProperty(id, QStringLiteral("_NET_WM_ICON")));
        // No owner.
        QVERIFY(!hasProperty(id, QStringLiteral("WM_TRANSIENT_FOR")));
        QCOMPARE(tavirel::test::property(id, QStringLiteral("_NET_WM_NAME")),
                 QLatin1Char('"') + caption + QLatin1Char('"'));
    }

    void chatRoomCentredAtEveryLoad()
    {
        startApp();
        QWidget* w = open("tavirelchat");
        QVERIFY(w);
        const QRect screen = w->screen()->availableGeometry();
        QRect expected(QPoint(0, 0),
                       QSize(ChatRoomWindow::ClientWidth, ChatRoomWindow::ClientHeight));
        expected.moveCenter(screen.center());
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(w), expected.topLeft(), 10000);
        // The user moves it; choosing the item while it is open leaves it where it is.
        // No window manager on this server to drag with: the window is moved as one would.
        w->move(QPoint(10, 20));
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(w), QPoint(10, 20), 10000);
        choose("tavirelchat");
        QCOMPARE(m_app->chatRoomWindow(), w);
        QTest::qWait(300);
        QCOMPARE(onScreen(w), QPoint(10, 20));
        // Closed and loaded again: centred again.
        QPointer<QWidget> old = w;
        w->close();
        QTRY_VERIFY(!old);
        QWidget* again = open("tavirelchat");
        QVERIFY(again);
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(again), expected.topLeft(), 10000);
    }

    void aboutPlacedAnewAtEveryLoad()
    {
        startApp();
        QWidget* w = open("gywn");
        QVERIFY(w);
        const QPoint first = onScreen(w);
        const QPoint moved = first + QPoint(200, 150);
        w->move(moved);
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(w), moved, 10000);
        QPointer<QWidget> old = w;
        w->close();
        QTRY_VERIFY(!old);
        QWidget* again = open("gywn");
        QVERIFY(again);
        // The default placement again, not where it was left.
        QCOMPARE(onScreen(again), first);
    }

    // Hiding Form1 into the tray leaves both secondary windows open and unchanged.
    void hidingForm1LeavesThemOpen()
    {
        startApp();
        QWidget* about = open("gywn");
        QWidget* chat = open("tavirelchat");
        QVERIFY(about && chat);
        const QPoint aboutAt = onScreen(about);
        const QPoint chatAt = onScreen(chat);
        choose("zxh");
        QTRY_VERIFY_WITH_TIMEOUT(m_app->tray()->isInTray(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(mapState(m_app->mainWindow()->winId()),
                                  QStringLiteral("IsUnMapped"), 10000);
        QTest::qWait(300);
        QCOMPARE(mapState(about->winId()), QStringLiteral("IsViewable"));
        QCOMPARE(mapState(chat->winId()), QStringLiteral("IsViewable"));
        QCOMPARE(onScreen(about), aboutAt);
        QCOMPARE(onScreen(chat), chatAt);
        // Restoring Form1 (as the tray's double-click does) changes nothing about them either.
        Q_EMIT m_app->tray()->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->mainWindow()->isVisible(), 10000);
        QCOMPARE(mapState(about->winId()), QStringLiteral("IsViewable"));
        QCOMPARE(mapState(chat->winId()), QStringLiteral("IsViewable"));
    }

    // The end rule with the real windows. Steps: open:about, open:chat, close:form1,
    // close:about, close:chat, tray (Form1 into the tray). endsAfter: the step after which
    // the program ends (-1: it keeps running).
    void endRule_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("endsAfter");
        QTest::newRow("Form1 closed alone") << QStringList{"close:form1"} << 0;
        QTest::newRow("Form1 closed while About is open")
            << QStringList{"open:about", "close:form1", "close:about"} << 2;
        QTest::newRow("Form1 closed while the chat room is open")
            << QStringList{"open:chat", "close:form1", "close:chat"} << 2;
        QTest::newRow("Form1 closed with both open")
            << QStringList{"open:about", "open:chat", "close:form1", "close:chat", "close:about"}
            << 4;
        QTest::newRow("Form1 in the tray, About closed")
            << QStringList{"open:about", "tray", "close:about"} << -1;
        QTest::newRow("Form1 in the tray, chat room closed")
            << QStringList{"open:chat", "tray", "close:chat"} << -1;
    }

    void endRule()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, endsAfter);
        startApp();
        QSignalSpy finished(m_app.get(), &RadioApp::finished);
        for (int i = 0; i < steps.size(); ++i) {
            const QString& step = steps[i];
            if (step == QLatin1String("open:about")) {
                QVERIFY(open("gywn"));
            } else if (step == QLatin1String("open:chat")) {
                QVERIFY(open("tavirelchat"));
            } else if (step == QLatin1String("tray")) {
                choose("zxh");
                QTRY_VERIFY_WITH_TIMEOUT(m_app->tray()->isInTray(), 10000);
                QVERIFY(!m_app->mainWindow()->isVisible());
            } else {
                QPointer<QWidget> w = step == QLatin1String("close:form1")
                                          ? static_cast<QWidget*>(m_app->mainWindow())
                                      : step == QLatin1String("close:about")
                                          ? m_app->aboutWindow()
                                          : m_app->chatRoomWindow();
                QVERIFY(w);
                w->close();
                QTRY_VERIFY(!w);
                // The others stay as they were.
                if (QWidget* about = m_app->aboutWindow())
                    QVERIFY(about->isVisible());
                if (QWidget* chat = m_app->chatRoomWindow())
                    QVERIFY(chat->isVisible());
            }
            QTest::qWait(200);
            QCOMPARE(finished.count(), i >= endsAfter && endsAfter >= 0 ? 1 : 0);
        }
        QCOMPARE(m_app->lifetime().loadedCount() == 0, endsAfter >= 0);
    }
};

TAVIREL_DESKTOP_TEST_MAIN(TestWindowPlacement, .prepareProcess = tavirel::prepareProcess,
                          .configureApplication = tavirel::configureApplication)

#include "tst_windowplacement.moc"
