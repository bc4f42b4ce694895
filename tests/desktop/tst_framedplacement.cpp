// The chat room window under a real window manager (openbox), which puts a frame around it:
// the frame, not only the client area, is centred on the screen, at every load.
#include "app/radioapp.h"
#include "support/desktopmain.h"
#include "support/desktopprobe.h"
#include "support/httpserver.h"
#include "support/xvfb.h"
#include "widgets/webbrowser.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <memory>

using namespace tavirel;
using namespace tavirel::test;

class TestFramedPlacement : public QObject
{
    Q_OBJECT

    HttpServer m_pages;
    Background m_wm;
    std::unique_ptr<RadioApp> m_app;

    // The frame window openbox put around `w` (its parent below the root), as X has it.
    static QRect frameOnScreen(QWidget* w)
    {
        const quint64 parent = parentWindow(w->winId());
        if (parent == 0 || parent == rootWindow())
            return {};
        return nativeGeometry(parent);
    }

    QWidget* openChat()
    {
        QAction* action =
            m_app->mainWindow()->menuBar()->findChild<QAction*>(QStringLiteral("tavirelchat"));
        if (!action)
            return nullptr;
        action->trigger();
        QWidget* w = m_app->chatRoomWindow();
        return w && QTest::qWaitForWindowExposed(w, 20000) ? w : nullptr;
    }

    // Waits until the frame is there and larger than the client area, and returns where its
    // centre settles (the same twice, 100 ms apart, as the window moves once it is known).
    QPoint settledFrameCentre(QWidget* w)
    {
        QRect last;
        const bool found = QTest::qWaitFor(
            [&] {
                const QRect now = frameOnScreen(w);
                const bool settled = now.isValid() && now == last && now.width() > w->width() &&
                                     now.height() > w->height();
                last = now;
                if (!settled)
                    QTest::qWait(100);
                return settled;
            },
            20000);
        return found ? last.center() : QPoint(-1, -1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_pages.listen());
        m_pages.route(QStringLiteral("/ad.html"),
                      HttpAnswer::page("<html><body>page</body></html>"));
        m_pages.route(QStringLiteral("/chatRoom.html"),
                      HttpAnswer::page("<html><body>page</body></html>"));
        QVERIFY(m_wm.start(QStringLiteral("openbox"), {}));
        // openbox is managing once it owns the window manager selection of screen 0.
        QVERIFY(QTest::qWaitFor(
            [] {
                return !runTool(
                            QStringLiteral("xprop"),
                            {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                            .contains(QLatin1String("not found"));
            },
            20000));
        MainWindowConfig config;
        config.advertisementAddress = m_pages.url(QStringLiteral("/ad.html"));
        m_app = std::make_unique<RadioApp>(config);
        m_app->setChatRoomAddress(m_pages.url(QStringLiteral("/chatRoom.html")));
        m_app->start();
        QVERIFY(QTest::qWaitForWindowExposed(m_app->mainWindow(), 20000));
    }

    void cleanupTestCase()
    {
        m_app.reset();
        m_wm.stop();
    }

    void chatFrameCentred_data()
    {
        QTest::addColumn<int>("load");
        QTest::newRow("first load") << 1;
        QTest::newRow("loaded again") << 2;
    }

    void chatFrameCentred()
    {
        QWidget* w = openChat();
        QVERIFY(w);
        const QPoint centre = settledFrameCentre(w);
        const QRect frame = frameOnScreen(w);
        QVERIFY(frame.isValid());
        QRect expected(QPoint(0, 0), frame.size());
        expected.moveCenter(w->screen()->availableGeometry().center());
        QCOMPARE(centre, expected.center());
        QCOMPARE(frame.topLeft(), expected.topLeft());
        // Closed: the next row loads it anew.
        QPointer<QWidget> old = w;
        w->close();
        QTRY_VERIFY(!old);
    }
};

TAVIREL_DESKTOP_TEST_MAIN(TestFramedPlacement,
                          .bus = tavirel::test::DesktopTestOptions::Bus::Inherited,
                          .use96Dpi = true, .prepareProcess = tavirel::WebBrowser::prepareProcess)
#include "tst_framedplacement.moc"
