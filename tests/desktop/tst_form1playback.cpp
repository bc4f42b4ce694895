// Form1 on a real X display with the real player: a station chosen with the mouse through
// the nested menus plays from a loopback server.
#include "app/mainwindow.h"
#include "stations/catalogue.h"
#include "support/desktopmain.h"
#include "support/desktopprobe.h"
#include "support/streamservers.h"
#include "support/xvfb.h"
#include "widgets/webbrowser.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

using namespace tavirel;

namespace {

// Milliseconds that each wait on the menus, the status line, the server and the teardown may take
// before the test fails; the tone gets its own 30 s.
constexpr int Timeout = 10000;

// Moves the real pointer to a point given in w's own coordinates; hovering is what opens each
// deeper submenu without a click.
bool moveTo(QWidget* w, QPoint local)
{
    return test::pointerMove(w->mapToGlobal(local));
}

// Presses button 1 at a point in w's coordinates, mapped to the screen because the pointer helpers
// work in global positions.
bool clickAt(QWidget* w, QPoint local)
{
    return test::pointerClick(w->mapToGlobal(local), 1);
}

} // namespace

class TestForm1Playback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // One loopback server streams the generated mp3 tone for the whole test case; an empty path
    // means the tone file could not be made, and the test stops there.
    void initTestCase()
    {
        const QString mp3 = test::toneFile(QStringLiteral("mp3"));
        QVERIFY(!mp3.isEmpty());
        m_server = std::make_unique<test::ScriptServer>();
        QVERIFY(m_server->start(QStringLiteral("stream"),
                                {QStringLiteral("--file"), mp3, QStringLiteral("--content-type"),
                                 QStringLiteral("audio/mpeg")}));
    }

    void mousePathPlaysStation()
    {
        const QString address =
            m_server->url(QStringLiteral("http"), QStringLiteral("/guangzhou.mp3"));
        // Two more spaces of indentation nest a line under the one above, so the station sits
        // three menus deep (gn › gd › gzt); the second tab-separated field is the object name that
        // findChild looks up below.
        const QString text = QStringLiteral("国内电台\tgn\n"
                                            "  广东\tgd\n"
                                            "    广州\tgzt\n"
                                            "      广州测试电台\tgzcsdt\t%1\n"
                                            "      广州另一电台\tgzlydt\t-\n")
                                 .arg(address);
        QString error;
        const auto catalogue = stations::Catalogue::parse(text, &error);
        QVERIFY2(catalogue, qPrintable(error));

        test::PcmCapture pcm;
        MainWindowConfig config;
        config.catalogue = &*catalogue;
        // A closed loopback port: the banner fails at once and shows its fallback.
        config.advertisementAddress =
            QStringLiteral("http://127.0.0.1:%1/ad/fmad.html").arg(test::refusedPort());
        config.player.engine.pcm = pcm.tap();
        auto* form1 = new MainWindow(config);
        // The QPointer goes null once Form1 is deleted, which is how the end of the test knows
        // that closing destroyed it.
        QPointer<MainWindow> guard(form1);
        form1->formLoad();
        // At the origin, so that points from mapToGlobal land on the window.
        form1->move(0, 0);
        form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(form1));

        QMenuBar* bar = form1->menuBar();
        auto* gn = form1->findChild<QMenu*>(QStringLiteral("gn"));
        auto* gd = form1->findChild<QMenu*>(QStringLiteral("gd"));
        auto* gzt = form1->findChild<QMenu*>(QStringLiteral("gzt"));
        auto* station = form1->findChild<QAction*>(QStringLiteral("gzcsdt"));
        QVERIFY(gn && gd && gzt && station);

        QCOMPARE(pcm.frames(), 0); // nothing plays before a station is chosen
        // Only the top menu needs a click; each deeper menu opens on hover, and each must be
        // visible before the pointer moves into it, or the move lands on nothing.
        QVERIFY(clickAt(bar, bar->actionGeometry(gn->menuAction()).center()));
        QTRY_VERIFY_WITH_TIMEOUT(gn->isVisible(), Timeout);
        QVERIFY(moveTo(gn, gn->actionGeometry(gd->menuAction()).center()));
        QTRY_VERIFY_WITH_TIMEOUT(gd->isVisible(), Timeout);
        QVERIFY(moveTo(gd, gd->actionGeometry(gzt->menuAction()).center()));
        QTRY_VERIFY_WITH_TIMEOUT(gzt->isVisible(), Timeout);
        QVERIFY(clickAt(gzt, gzt->actionGeometry(station).center()));

        // 440 Hz is the tone the server streams, so hearing it in the captured PCM shows that the
        // real engine played the chosen address.
        QVERIFY(pcm.waitForTone(440, 30000));
        QCOMPARE(form1->player()->url(), address);
        QTRY_VERIFY_WITH_TIMEOUT(
            form1->player()->statusText().startsWith(QStringLiteral("正在播放")), Timeout);
        QVERIFY(m_server->waitForRequests(1, Timeout));
        // The strip shows the volume every run starts with.
        QCOMPARE(form1->player()->volume(), 50);

        // Closing Form1 stops the sound.
        form1->close();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), Timeout);
        // Half a second lets frames already on their way arrive; after that, the frame count must
        // not move for a full second.
        QTest::qWait(500);
        const qint64 after = pcm.frames();
        QTest::qWait(1000);
        QCOMPARE(pcm.frames(), after);
        // Waits for the deleted player's engine to finish shutting down before the test ends.
        QVERIFY(RadioPlayer::waitForTeardown(Timeout));
    }

private:
    std::unique_ptr<test::ScriptServer> m_server;
};

TAVIREL_DESKTOP_TEST_MAIN(TestForm1Playback,
                          .bus = tavirel::test::DesktopTestOptions::Bus::Inherited,
                          .use96Dpi = true, .prepareProcess = tavirel::WebBrowser::prepareProcess)
#include "tst_form1playback.moc"
