// The menu bar built from the catalogue: its shape, and what choosing each entry does.
#include "stations/catalogue.h"
#include "stations/menubar.h"
#include "support/recordingplayer.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTest>
#include <memory>

using tavirel::stations::Catalogue;
using tavirel::stations::Entry;

namespace {

using tavirel::test::RecordingPlayer;

// Builds a menu bar with a recording player and one counter per command. Each command lambda bumps
// its own counter, so a test can tell which command, if any, a trigger reached.
struct Built
{
    // The bar is held by unique_ptr so a test can hand it to a window (release) or destroy it
    // before the rest of Built (reset).
    std::unique_ptr<QMenuBar> bar = std::make_unique<QMenuBar>();
    RecordingPlayer player;
    int about = 0;
    int chat = 0;
    int minimize = 0;

    explicit Built(const Catalogue& cat = Catalogue::builtIn())
    {
        tavirel::stations::MenuCommands commands;
        commands.about = [this] { ++about; };
        commands.chatRoom = [this] { ++chat; };
        commands.minimize = [this] { ++minimize; };
        tavirel::stations::buildMenuBar(bar.get(), cat, player, commands);
    }
};

// Every action below (and including) the bar, depth-first in menu order.
void allActions(const QList<QAction*>& actions, QList<QAction*>& out)
{
    // Depth-first, each submenu's own action is appended before its children. The total therefore
    // counts group entries too: 21 submenus plus 231 items gives 252 for the built-in catalogue.
    for (QAction* a : actions) {
        out << a;
        if (a->menu())
            allActions(a->menu()->actions(), out);
    }
}

// Compares one menu level with the catalogue entries it was built from.
void compareLevel(const QList<QAction*>& actions, const std::vector<Entry>& entries,
                  const QString& where, int& compared)
{
    // Uses ">=" because the top level may hold entries after the catalogue's. The bar adds the
    // help menu and the minimize entry after the catalogue's three top-level groups.
    QVERIFY2(actions.size() >= qsizetype(entries.size()), qPrintable(where));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        QAction* a = actions[qsizetype(i)];
        const QString at = where + QLatin1String(" > ") + e.name;
        QVERIFY2(a->text() == e.caption, qPrintable(at));
        QVERIFY2(a->objectName() == e.name, qPrintable(at));
        ++compared;
        if (e.isGroup) {
            QVERIFY2(a->menu(), qPrintable(at));
            QVERIFY2(a->menu()->objectName() == e.name, qPrintable(at));
            QVERIFY2(a->menu()->title() == e.caption, qPrintable(at));
            // Below the top level, a submenu must hold exactly its entry's children, with nothing
            // added.
            QVERIFY2(a->menu()->actions().size() == qsizetype(e.children.size()), qPrintable(at));
            compareLevel(a->menu()->actions(), e.children, at, compared);
            // A failed QVERIFY2 only returns from this recursive call, so the caller checks the
            // failure flag to stop walking further entries.
            if (QTest::currentTestFailed())
                return;
        } else {
            QVERIFY2(!a->menu(), qPrintable(at));
        }
    }
}

} // namespace

class TestMenuBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shapeFollowsCatalogue()
    {
        Built b;
        const Catalogue& cat = Catalogue::builtIn();
        const QList<QAction*> top = b.bar->actions();
        // Five top-level entries: the catalogue's three groups, then help at index 3 and minimize
        // at index 4.
        QCOMPARE(top.size(), 5);
        int compared = 0;
        compareLevel(top, cat.topLevel(), QStringLiteral("bar"), compared);
        // 252 actions minus the four not taken from the catalogue (help, its two entries,
        // minimize) leaves 248 compared.
        QCOMPARE(compared, 248);

        QCOMPARE(top[3]->text(), QStringLiteral("帮助"));
        QCOMPARE(top[3]->objectName(), QStringLiteral("bz"));
        QVERIFY(top[3]->menu());
        QCOMPARE(top[3]->menu()->objectName(), QStringLiteral("bz"));
        const QList<QAction*> help = top[3]->menu()->actions();
        QCOMPARE(help.size(), 2);
        QCOMPARE(help[0]->text(), QStringLiteral("关于我们"));
        QCOMPARE(help[0]->objectName(), QStringLiteral("gywn"));
        QCOMPARE(help[1]->text(), QStringLiteral("Tavirel聊天室"));
        QCOMPARE(help[1]->objectName(), QStringLiteral("tavirelchat"));

        QCOMPARE(top[4]->text(), QStringLiteral("最小化"));
        QCOMPARE(top[4]->objectName(), QStringLiteral("zxh"));
        QVERIFY(!top[4]->menu());

        // 252 entries: 21 submenus and 231 items.
        QList<QAction*> all;
        allActions(top, all);
        QCOMPARE(all.size(), 252);
        int submenus = 0;
        for (QAction* a : all)
            submenus += a->menu() != nullptr;
        QCOMPARE(submenus, 21);
    }

    void entriesArePlain()
    {
        // No access keys, check marks, shortcuts or separators; all enabled and visible.
        Built b;
        QList<QAction*> all;
        allActions(b.bar->actions(), all);
        QSet<QString> names;
        for (QAction* a : all) {
            const QByteArray at = a->objectName().toUtf8();
            QVERIFY2(!a->text().contains(QLatin1Char('&')), at);
            // QKeySequence::mnemonic returns the access key a text would bind; an empty result
            // means none.
            QVERIFY2(QKeySequence::mnemonic(a->text()).isEmpty(), at);
            QVERIFY2(a->shortcuts().isEmpty(), at);
            QVERIFY2(!a->isCheckable() && !a->isChecked(), at);
            QVERIFY2(!a->isSeparator(), at);
            QVERIFY2(a->isEnabled() && a->isVisible(), at);
            QVERIFY2(a->icon().isNull(), at);
            // Names are non-empty and unique, so the findChild lookups by name in the other tests
            // each pick out one action.
            QVERIFY2(!a->objectName().isEmpty() && !names.contains(a->objectName()), at);
            names.insert(a->objectName());
        }
        QCOMPARE(names.size(), 252);
    }

    void ampersandShownAsIs()
    {
        // A caption with "&" would be shown literally, with no access key.
        const auto cat = Catalogue::parse(QStringLiteral("G&H\tg\n  A&B\ta\tmms://h.example/a\n"));
        QVERIFY(cat);
        Built b(*cat);
        QAction* group = b.bar->actions().value(0);
        QVERIFY(group && group->menu());
        // The caption is stored with "&" doubled, which Qt shows as one literal "&" and not as an
        // access key.
        QCOMPARE(group->text(), QStringLiteral("G&&H"));
        QVERIFY(QKeySequence::mnemonic(group->text()).isEmpty());
        QAction* station = group->menu()->actions().value(0);
        QVERIFY(station);
        QCOMPARE(station->text(), QStringLiteral("A&&B"));
        QVERIFY(QKeySequence::mnemonic(station->text()).isEmpty());
        // iconText, derived from the text, turns "&&" back into "&", so it equals the caption as
        // given.
        QCOMPARE(station->iconText(), QStringLiteral("A&B"));
    }

    void everyStationPutsItsAddress()
    {
        Built b;
        int stations = 0;
        for (const Entry* e : Catalogue::builtIn().stations()) {
            auto* action = b.bar->findChild<QAction*>(e->name);
            QVERIFY2(action && !action->menu(), qPrintable(e->name));
            // Clearing before each trigger makes each check see only that station's calls.
            b.player.puts.clear();
            b.player.captions.clear();
            action->trigger();
            if (e->address) {
                QVERIFY2(b.player.puts == QStringList{*e->address}, qPrintable(e->name));
                // With the station's caption exactly as stored, for the strip to show.
                QVERIFY2(b.player.captions == QStringList{e->caption}, qPrintable(e->name));
            } else {
                QVERIFY2(b.player.puts.isEmpty(), qPrintable(e->name));
            }
            ++stations;
        }
        // 228 stations: the 231 items minus the three command entries (about, chat room,
        // minimize).
        QCOMPARE(stations, 228);
        // No station trigger reaches any of the three commands.
        QCOMPARE(b.about + b.chat + b.minimize, 0);
    }

    void stationWithoutAddressDoesNothing()
    {
        Built b;
        auto* action = b.bar->findChild<QAction*>(QStringLiteral("twtblxyydt"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("台北流行音乐电台"));
        // Triggering a station with an address first gives a non-empty baseline. A no-address
        // station that appended or replaced anything would then change it.
        b.bar->findChild<QAction*>(QStringLiteral("hkbtht1"))->trigger();
        const QStringList before = b.player.puts;
        QCOMPARE(before.size(), 1);
        action->trigger();
        action->trigger();
        QCOMPARE(b.player.puts, before);
        QCOMPARE(b.about + b.chat + b.minimize, 0);
    }

    void repeatedAndQuickChoices_data()
    {
        QTest::addColumn<QStringList>("choices");
        QTest::newRow("same station twice") << QStringList{"bjdtxwgb", "bjdtxwgb"};
        QTest::newRow("two stations in a row") << QStringList{"tsgbdt3", "sxgbdt1"};
        // Rows with identical addresses show that repeating an address still puts it again; the
        // player is not asked to skip it.
        QTest::newRow("identical addresses") << QStringList{"gjdtxwpd0", "cngjdtwl9"};
        QTest::newRow("identical addresses, Guangxi") << QStringList{"gxdwgbdt", "gxhbwzs"};
        QTest::newRow("Chinese path, web page, Flash movie")
            << QStringList{"hndtjypd", "cnrndtcnzs", "hhhrrr"};
    }

    void repeatedAndQuickChoices()
    {
        // Each choice puts its address, with no comparison against the one before.
        QFETCH(QStringList, choices);
        Built b;
        QStringList expected;
        for (const QString& name : choices) {
            b.bar->findChild<QAction*>(name)->trigger();
            // Dereferences the address without checking, so every row must name stations that have
            // one.
            expected << *Catalogue::builtIn().find(name)->address;
        }
        QCOMPARE(b.player.puts, expected);
    }

    void commands_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("about");
        QTest::addColumn<int>("chat");
        QTest::addColumn<int>("minimize");
        QTest::newRow("关于我们") << "gywn" << 1 << 0 << 0;
        QTest::newRow("Tavirel聊天室") << "tavirelchat" << 0 << 1 << 0;
        QTest::newRow("最小化") << "zxh" << 0 << 0 << 1;
    }

    void commands()
    {
        QFETCH(QString, name);
        QFETCH(int, about);
        QFETCH(int, chat);
        QFETCH(int, minimize);
        Built b;
        b.bar->findChild<QAction*>(name)->trigger();
        QCOMPARE(b.about, about);
        QCOMPARE(b.chat, chat);
        QCOMPARE(b.minimize, minimize);
        // Commands never reach the player.
        QVERIFY(b.player.puts.isEmpty());
    }

    void openingMenusDoesNothing()
    {
        Built b;
        QList<QAction*> all;
        allActions(b.bar->actions(), all);
        int menus = 0;
        for (QAction* a : all) {
            if (!a->menu())
                continue;
            ++menus;
            // Opening by mouse is the desktop test's; here: the entry's own signals.
            a->hover();
            a->trigger();
            Q_EMIT a->menu()->aboutToShow();
        }
        QCOMPARE(menus, 21);
        QVERIFY(b.player.puts.isEmpty());
        QCOMPARE(b.about + b.chat + b.minimize, 0);
    }

    void barKeepsItsOwnFont_data()
    {
        QTest::addColumn<int>("appPointSize");
        QTest::newRow("8 pt") << 8;
        QTest::newRow("10 pt") << 10;
        QTest::newRow("14 pt") << 14;
    }

    void barKeepsItsOwnFont()
    {
        QFETCH(int, appPointSize);
        // The application font is process-wide, so it is saved and restored here to keep later
        // rows and tests unaffected.
        const QFont saved = QApplication::font();
        QFont appFont = saved;
        appFont.setPointSize(appPointSize);
        QApplication::setFont(appFont);
        QMainWindow window;
        Built b;
        // The window takes ownership through setMenuBar. Releasing it from the unique_ptr keeps it
        // from being deleted twice.
        QMenuBar* bar = b.bar.release();
        window.setMenuBar(bar);
        // Only the point size is fixed; the family still follows the application font.
        QCOMPARE(bar->font().pointSize(), tavirel::stations::MenuBarPointSize);
        QCOMPARE(bar->font().family(), appFont.family());
        // Changing the desktop font later does not move the bar either.
        appFont.setPointSize(appPointSize + 2);
        QApplication::setFont(appFont);
        QCOMPARE(bar->font().pointSize(), tavirel::stations::MenuBarPointSize);
        // The bar stays a widget in the window, not a native platform menu bar.
        QVERIFY(!bar->isNativeMenuBar());
        QApplication::setFont(saved);
    }

    void menusScroll()
    {
        Built b;
        // findChildren searches recursively, so nested submenus are included: 21, the same as the
        // submenu count.
        const QList<QMenu*> menus = b.bar->findChildren<QMenu*>();
        QCOMPARE(menus.size(), 21);
        for (QMenu* m : menus)
            QVERIFY2(m->style()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, m),
                     qPrintable(m->objectName()));
        // The bar going first takes the menus and their style with it, in any order.
        b.bar.reset();
    }
};

QTEST_MAIN(TestMenuBar)
#include "tst_menubar.moc"
