// The menu bar on a real X display: the five top-level entries fit one row of the 301 px
// bar at any desktop font size, long group menus scroll on an 800 px screen, and a real
// mouse path through the nested menus puts the chosen station's address.
#include "stations/catalogue.h"
#include "stations/menubar.h"
#include "support/desktopmain.h"
#include "support/recordingplayer.h"
#include "support/xvfb.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <memory>

using tavirel::stations::Catalogue;
using tavirel::test::RecordingPlayer;

namespace {

constexpr int ScreenWidth = 1024;
constexpr int ScreenHeight = 800;
constexpr int Timeout = 10000;

// Stand-in for Form1's frame: a fixed 301 x 333 client area under the menu bar.
struct Window
{
    QMainWindow window;
    RecordingPlayer player;
    int minimize = 0;

    Window()
    {
        auto* client = new QWidget(&window);
        client->setFixedSize(301, 333);
        window.setCentralWidget(client);
        tavirel::stations::MenuCommands commands;
        commands.minimize = [this] { ++minimize; };
        tavirel::stations::buildMenuBar(window.menuBar(), Catalogue::builtIn(), player, commands);
        window.layout()->setSizeConstraint(QLayout::SetFixedSize);
        window.move(0, 0);
    }

    QMenuBar* bar() { return window.menuBar(); }

    QMenu* menu(const char* name) { return window.findChild<QMenu*>(QLatin1String(name)); }

    QAction* action(const char* name) { return window.findChild<QAction*>(QLatin1String(name)); }
};

// Real pointer input through the X server, as a user's mouse would give it.
bool xdotool(const QStringList& args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(Timeout) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

bool moveTo(QWidget* w, QPoint local)
{
    const QPoint p = w->mapToGlobal(local);
    // "--sync" waits for the pointer to move, so it would wait for ever if it is there.
    if (QCursor::pos() == p)
        return true;
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()),
                    QString::number(p.y())});
}

bool clickAt(QWidget* w, QPoint local)
{
    return moveTo(w, local) && xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

QPoint centreOf(QMenuBar* bar, QAction* a)
{
    return bar->actionGeometry(a).center();
}

QPoint centreOf(QMenu* menu, QAction* a)
{
    return menu->actionGeometry(a).center();
}

bool anyExtensionButtonVisible(QMenuBar* bar)
{
    const auto buttons = bar->findChildren<QToolButton*>();
    return std::any_of(buttons.cbegin(), buttons.cend(),
                       [](QToolButton* b) { return b->isVisible(); });
}

bool allInOneRow(QMenuBar* bar)
{
    const QList<QAction*> top = bar->actions();
    if (top.size() != 5)
        return false;
    const int row = bar->actionGeometry(top.front()).top();
    for (QAction* a : top) {
        const QRect g = bar->actionGeometry(a);
        if (g.isEmpty() || !bar->rect().contains(g) || g.top() != row)
            return false;
    }
    return !anyExtensionButtonVisible(bar);
}

void closePopups()
{
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    QApplication::processEvents();
}

} // namespace

class TestMenuBarDesktop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(screen.size(), QSize(ScreenWidth, ScreenHeight));
        QVERIFY2(xdotool({QStringLiteral("getmouselocation")}), "xdotool is missing");
        m_defaultFont = QApplication::font();
        qInfo("desktop font: %s", qPrintable(m_defaultFont.toString()));
    }

    void cleanup()
    {
        closePopups();
        QApplication::setFont(m_defaultFont);
    }

    void topLevelEntriesInOneRow_data()
    {
        QTest::addColumn<int>("pointSize");
        for (int size : {9, 10, 12, 16})
            QTest::addRow("%d pt", size) << size;
    }

    void topLevelEntriesInOneRow()
    {
        QFETCH(int, pointSize);
        QFont font = m_defaultFont;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
        Window w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QCOMPARE(w.bar()->width(), 301);
        QTRY_VERIFY_WITH_TIMEOUT(allInOneRow(w.bar()), Timeout);

        // The same bar with the desktop's font instead of its own: from 10 pt on, Qt puts
        // "最小化" behind the extension button, which is what the own font prevents.
        if (pointSize >= 12) {
            w.bar()->setFont(QFont());
            QTRY_VERIFY_WITH_TIMEOUT(!allInOneRow(w.bar()), Timeout);
            QVERIFY(anyExtensionButtonVisible(w.bar()));
        }
    }

    void longestMenuScrolls_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("scrolls"); // taller than the screen at this size
        QTest::newRow("9 pt") << 9 << false;
        QTest::newRow("12 pt") << 12 << true;
        QTest::newRow("16 pt") << 16 << true;
    }

    void longestMenuScrolls()
    {
        // "浙江", the longest group menu (33 stations and 2 group menus), taller than the
        // 800 px screen: every entry can be reached, by keyboard and by the mouse wheel, and
        // the menu stays on the screen.
        QFETCH(int, pointSize);
        QFETCH(bool, scrolls);
        QFont font = m_defaultFont;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
        Window w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));

        QMenu* gn = w.menu("gn");
        QMenu* zj = w.menu("zj");
        QVERIFY(gn && zj);
        QCOMPARE(zj->actions().size(), 35);
        for (QMenu* m : w.window.findChildren<QMenu*>())
            QVERIFY(zj->actions().size() >= m->actions().size());

        QVERIFY(clickAt(w.bar(), centreOf(w.bar(), gn->menuAction())));
        QTRY_VERIFY_WITH_TIMEOUT(gn->isVisible(), Timeout);
        QVERIFY(moveTo(gn, centreOf(gn, zj->menuAction())));
        QTRY_VERIFY_WITH_TIMEOUT(zj->isVisible(), Timeout);

        const QRect screen(0, 0, ScreenWidth, ScreenHeight);
        QVERIFY2(screen.contains(zj->geometry()), qPrintable(QStringLiteral("menu at %1,%2 %3x%4")
                                                                 .arg(zj->x())
                                                                 .arg(zj->y())
                                                                 .arg(zj->width())
                                                                 .arg(zj->height())));
        const QList<QAction*> entries = zj->actions();
        // At the larger sizes not all of it fits at once: the scrolling below is real.
        QCOMPARE(!zj->rect().contains(zj->actionGeometry(entries.last())), scrolls);

        // Keyboard: each entry in turn becomes the active one and is scrolled into view.
        for (QAction* a : entries) {
            QTest::keyClick(zj, Qt::Key_Down);
            QTRY_COMPARE_WITH_TIMEOUT(zj->activeAction(), a, Timeout);
            QVERIFY2(zj->rect().contains(zj->actionGeometry(a)), qPrintable(a->objectName()));
        }

        // Mouse: back to the top, then the wheel brings the last entry into view; a click
        // on it chooses it.
        closePopups();
        QVERIFY(clickAt(w.bar(), centreOf(w.bar(), gn->menuAction())));
        QTRY_VERIFY_WITH_TIMEOUT(gn->isVisible(), Timeout);
        QVERIFY(moveTo(gn, centreOf(gn, zj->menuAction())));
        QTRY_VERIFY_WITH_TIMEOUT(zj->isVisible(), Timeout);
        QCOMPARE(!zj->rect().contains(zj->actionGeometry(entries.last())), scrolls);
        QVERIFY(moveTo(zj, zj->rect().center()));
        for (int i = 0; i < 60 && !zj->rect().contains(zj->actionGeometry(entries.last())); ++i) {
            QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("5")}));
            QTest::qWait(30);
        }
        QAction* last = entries.last();
        QCOMPARE(last->objectName(), QStringLiteral("sxxdt3"));
        QVERIFY(zj->rect().contains(zj->actionGeometry(last)));
        QVERIFY(w.player.puts.isEmpty());
        QVERIFY(clickAt(zj, centreOf(zj, last)));
        QTRY_COMPARE_WITH_TIMEOUT(
            w.player.puts, QStringList{*Catalogue::builtIn().find("sxxdt3")->address}, Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(!zj->isVisible() && !gn->isVisible(), Timeout);
    }

    void withoutScrollingStyleMenuSpillsIntoColumns()
    {
        // Why the menus carry their own style: with the desktop's, a menu taller than the
        // screen is laid out in columns side by side instead of scrolling.
        QFont font = m_defaultFont;
        font.setPointSize(16);
        QApplication::setFont(font);
        Window w;
        QMenu* gn = w.menu("gn");
        QMenu* zj = w.menu("zj");
        QVERIFY(gn && zj);
        zj->setStyle(QApplication::style());
        QVERIFY(!zj->style()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, zj));
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QVERIFY(clickAt(w.bar(), centreOf(w.bar(), gn->menuAction())));
        QTRY_VERIFY_WITH_TIMEOUT(gn->isVisible(), Timeout);
        QVERIFY(moveTo(gn, centreOf(gn, zj->menuAction())));
        QTRY_VERIFY_WITH_TIMEOUT(zj->isVisible(), Timeout);
        const QRect first = zj->actionGeometry(zj->actions().first());
        const QRect last = zj->actionGeometry(zj->actions().last());
        QVERIFY(last.left() >= first.right());
    }

    void mousePathPutsAddress()
    {
        // "国内电台" › "广东" › "广州" › "广州交通电台", with the pointer, as a user would.
        Window w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QMenu* gn = w.menu("gn");
        QMenu* gd = w.menu("gd");
        QMenu* gzt = w.menu("gzt");
        QAction* station = w.action("gzjtdt8");
        QVERIFY(gn && gd && gzt && station);

        QVERIFY(clickAt(w.bar(), centreOf(w.bar(), gn->menuAction())));
        QTRY_VERIFY_WITH_TIMEOUT(gn->isVisible(), Timeout);
        QVERIFY(w.player.puts.isEmpty());
        QVERIFY(moveTo(gn, centreOf(gn, gd->menuAction())));
        QTRY_VERIFY_WITH_TIMEOUT(gd->isVisible(), Timeout);
        QVERIFY(moveTo(gd, centreOf(gd, gzt->menuAction())));
        QTRY_VERIFY_WITH_TIMEOUT(gzt->isVisible(), Timeout);
        // Opening group menus puts nothing.
        QVERIFY(w.player.puts.isEmpty());
        QVERIFY(clickAt(gzt, centreOf(gzt, station)));
        QTRY_COMPARE_WITH_TIMEOUT(
            w.player.puts, QStringList{*Catalogue::builtIn().find("gzjtdt8")->address}, Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), Timeout);
        QTest::qWait(200);
        QCOMPARE(w.player.puts.size(), 1);
        QCOMPARE(w.minimize, 0);
    }

    void minimizeActsAtOnce()
    {
        // "最小化" on the bar runs its command on the click; no submenu opens.
        Window w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QAction* zxh = w.action("zxh");
        QVERIFY(zxh && !zxh->menu());
        QVERIFY(clickAt(w.bar(), centreOf(w.bar(), zxh)));
        QTRY_COMPARE_WITH_TIMEOUT(w.minimize, 1, Timeout);
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(w.player.puts.isEmpty());
    }

private:
    QFont m_defaultFont;
};

// A private X server of 1024 x 800, so that long menus meet a short screen.
TAVIREL_DESKTOP_TEST_MAIN(TestMenuBarDesktop, .screen = QSize(ScreenWidth, ScreenHeight),
                          .bus = tavirel::test::DesktopTestOptions::Bus::None, .use96Dpi = true)

#include "tst_menubar_desktop.moc"
