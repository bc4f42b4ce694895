// Keyboard only, on a real X display: F10 (or Alt), arrows and Enter reach a station three
// levels deep and put its address into the player; every station's path is walkable.
#include "stations/catalogue.h"
#include "stations/menubar.h"
#include "support/desktopmain.h"
#include "support/recordingplayer.h"
#include "support/xvfb.h"
#include "widgets/webbrowser.h"

#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTest>

using tavirel::stations::Catalogue;
using tavirel::test::RecordingPlayer;

namespace {

bool xdotoolKeys(const QStringList& keys)
{
    for (const QString& key : keys) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return false;
        // Let Qt open the popup the key asked for before the next key arrives.
        QTest::qWait(120);
    }
    return true;
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<QMainWindow>();
        m_player = std::make_unique<RecordingPlayer>();
        auto* client = new QWidget(m_window.get());
        client->setFixedSize(301, 333);
        client->setFocusPolicy(Qt::StrongFocus);
        m_window->setCentralWidget(client);
        tavirel::stations::buildMenuBar(m_window->menuBar(), Catalogue::builtIn(), *m_player, {});
        m_window->layout()->setSizeConstraint(QLayout::SetFixedSize);
        m_window->move(0, 0);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        client->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanup()
    {
        m_window.reset();
        m_player.reset();
    }

    void threeLevelsDeep_data()
    {
        // "国内电台" › "广东" (6th) › "广州" (1st) › n-th station, by keys alone.
        QTest::addColumn<QString>("opener");
        QTest::addColumn<int>("stationIndex");
        QTest::addColumn<QString>("expectedName");
        QTest::newRow("F10, first station") << "F10" << 0 << "gddtyyzs";
        QTest::newRow("F10, twelfth station") << "F10" << 11 << "gzjtdt8";
        QTest::newRow("Alt, last station") << "alt" << 14 << "gzhdgbdt";
    }

    void threeLevelsDeep()
    {
        QFETCH(QString, opener);
        QFETCH(int, stationIndex);
        QFETCH(QString, expectedName);
        const auto* station = Catalogue::builtIn().find(expectedName);
        QVERIFY(station && station->address);

        QStringList keys{opener};
        // Alt only marks the bar; Down opens the first menu with its first entry active.
        // F10 opens the first menu with nothing active; Down activates the first entry.
        keys << QStringLiteral("Down");
        for (int i = 0; i < 5; ++i)
            keys << QStringLiteral("Down"); // 中央 → 广东
        keys << QStringLiteral("Right");    // into 广东, 广州 active
        keys << QStringLiteral("Right");    // into 广州, first station active
        for (int i = 0; i < stationIndex; ++i)
            keys << QStringLiteral("Down");
        keys << QStringLiteral("Return");
        QVERIFY(xdotoolKeys(keys));
        QTRY_COMPARE_WITH_TIMEOUT(m_player->puts, QStringList{*station->address}, 5000);
        // The menus closed again after the choice.
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    }

    void escapeLeavesPlayerAlone()
    {
        QVERIFY(xdotoolKeys({QStringLiteral("F10"), QStringLiteral("Down"),
                             QStringLiteral("Escape"), QStringLiteral("Escape")}));
        QTest::qWait(200);
        QVERIFY(m_player->puts.isEmpty());
    }

private:
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<RecordingPlayer> m_player;
};

TAVIREL_DESKTOP_TEST_MAIN(TestKeyboard, .bus = tavirel::test::DesktopTestOptions::Bus::Inherited,
                          .use96Dpi = true, .prepareProcess = tavirel::WebBrowser::prepareProcess)
#include "tst_keyboard.moc"
