// The listener's commands through the real program on a real X server with a real tray host
// (trayer): the strip's context menu by mouse and keys, the tray icon's menu, 打开地址… with
// good and bad addresses, 最近播放 and Ctrl+C with a loopback ICY stream that changes its
// title, the keys of play/pause, stop, volume and mute, "最小化" by keys, the sleep timer
// (a minute of 100 ms) fading and stopping the real player, and what a screen reader is
// given for the status line and the sliders (through Qt's accessibility interfaces, and over
// the accessibility bus as a screen reader gets it).
#include "app/listenercommands.h"
#include "app/radioapp.h"
#include "support/desktopmain.h"
#include "support/desktopprobe.h"
#include "support/httpserver.h"
#include "support/streamservers.h"
#include "support/xvfb.h"
#include "tray/trayminimizer.h"
#include "widgets/mediaplayer.h"
#include "widgets/webbrowser.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <memory>

using namespace tavirel;
using namespace tavirel::test;

namespace {

// Qt's accessibility on, as with a screen reader running: it then sends its events (and puts
// the program on the accessibility bus).
const bool accessibilityOn = qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

bool xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Each key as a person presses it, one after the other, with the event loop running between
// them so that a menu a key opens is there for the next one.
bool keys(const QStringList& sequence)
{
    for (const QString& key : sequence) {
        if (!xdotool({QStringLiteral("key"), key}))
            return false;
        QTest::qWait(120);
    }
    return true;
}

// The accessibility events Qt sends, while one of these lives.
struct AccessibleEvents
{
    struct Seen
    {
        QObject* object;
        QAccessible::Event type;
        QString name; // of the object, when the event was sent
    };
    static inline QList<Seen>* seen = nullptr;
    QAccessible::UpdateHandler previous;
    QList<Seen> list;

    AccessibleEvents()
    {
        seen = &list;
        previous = QAccessible::installUpdateHandler([](QAccessibleEvent* e) {
            if (!seen)
                return;
            QString name;
            if (QAccessibleInterface* i = e->accessibleInterface())
                name = i->text(QAccessible::Name);
            seen->append({e->object(), e->type(), name});
        });
    }
    ~AccessibleEvents()
    {
        QAccessible::installUpdateHandler(previous);
        seen = nullptr;
    }
    QStringList namesOf(QObject* object, QAccessible::Event type) const
    {
        QStringList names;
        for (const Seen& s : list) {
            if (s.object == object && s.type == type)
                names << s.name;
        }
        return names;
    }
};

// tests/data/atspi_probe.py with the system's Python (its D-Bus bindings), started without
// waiting: the program answers its questions from this same event loop.
struct AtSpiProbe
{
    QProcess process;
    QByteArray out;

    bool start(const QString& mode)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { out += process.readAllStandardOutput(); });
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(TAVIREL_TEST_DATA_DIR "/atspi_probe.py"), mode});
        return process.waitForStarted(10000);
    }
    QStringList lines() const
    {
        return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool finish(int timeoutMs)
    {
        process.closeWriteChannel();
        return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; },
                               timeoutMs);
    }
    ~AtSpiProbe()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

} // namespace

class TestListener : public QObject
{
    Q_OBJECT

    HttpServer m_pages;
    PcmCapture m_pcm;
    Background m_trayer;
    std::unique_ptr<ScriptServer> m_stream;
    std::unique_ptr<RadioApp> m_app;
    QString m_url;
    int m_barEntries = 0;

    MainWindow* form1() const { return m_app->mainWindow(); }
    RadioPlayer* player() const { return form1()->player(); }
    ListenerCommands* commands() const { return form1()->listenerCommands(); }
    MediaPlayer* strip() const { return form1()->playerView(); }
    template <typename T> T* control(const char* name) const
    {
        return strip()->controlStrip()->findChild<T*>(QLatin1String(name));
    }

    // Form1 shown, active, and with the keyboard focus on the strip's play button.
    void focusForm1()
    {
        if (m_app->tray()->isInTray())
            m_app->raiseMainWindow();
        form1()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form1(), 10000));
        m_barEntries = int(form1()->menuBar()->actions().size());
        control<QToolButton>("playPauseButton")->setFocus();
    }

    void playNamed(const QString& caption)
    {
        player()->playStation(caption, m_url);
        QTRY_COMPARE_WITH_TIMEOUT(player()->state(), player::State::Playing, 20000);
    }

    void closePopups()
    {
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_pages.listen());
        m_pages.route(QStringLiteral("/ad.html"), HttpAnswer::page("<html><body>ad</body></html>"));
        QVERIFY(m_trayer.start(QStringLiteral("trayer"),
                               {QStringLiteral("--edge"), QStringLiteral("top"),
                                QStringLiteral("--align"), QStringLiteral("right"),
                                QStringLiteral("--widthtype"), QStringLiteral("request"),
                                QStringLiteral("--height"), QStringLiteral("32")}));
        QVERIFY(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));

        const QString mp3 = toneFile(QStringLiteral("mp3"));
        QVERIFY(!mp3.isEmpty());
        m_stream = std::make_unique<ScriptServer>();
        QVERIFY(m_stream->start(QStringLiteral("stream"),
                                {QStringLiteral("--file"), mp3, QStringLiteral("--content-type"),
                                 QStringLiteral("audio/mpeg"), QStringLiteral("--icy-title"),
                                 QStringLiteral("第一首 One"), QStringLiteral("--next-title"),
                                 QStringLiteral("第二首 Two"), QStringLiteral("--next-after"),
                                 QStringLiteral("3")}));
        m_url = m_stream->url(QStringLiteral("http"), QStringLiteral("/live"));

        // The accessibility bus, as a desktop starts it for its screen reader (D-Bus
        // activation of at-spi2-core's launcher on this test's own session bus).
        const QDBusReply<void> a11y =
            QDBusConnection::sessionBus().interface()->startService(QStringLiteral("org.a11y.Bus"));
        QVERIFY2(a11y.isValid(), qPrintable(a11y.error().message()));

        MainWindowConfig config;
        config.advertisementAddress = m_pages.url(QStringLiteral("/ad.html"));
        config.player.engine.pcm = m_pcm.tap();
        // A minute of 100 ms: 15 minutes run out in 1.5 s, with a fade of 1 s.
        config.sleepClock.minuteMs = 100;
        config.sleepClock.fadeMs = 1000;
        config.sleepClock.fadeStepMs = 50;
        config.sleepClock.tickMs = 100;
        m_app = std::make_unique<RadioApp>(config);
        m_app->start();
        QVERIFY(QTest::qWaitForWindowExposed(form1(), 20000));
        form1()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form1(), 10000));
        m_barEntries = int(form1()->menuBar()->actions().size());
    }

    void cleanupTestCase()
    {
        m_app.reset();
        m_stream.reset();
        m_trayer.stop();
    }

    void cleanup()
    {
        closePopups();
        commands()->sleepTimer()->cancel();
    }

    void stripMenuOpens_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("right button on the strip") << "strip";
        QTest::newRow("right button on the volume slider") << "volume";
        QTest::newRow("right button on the status line") << "status";
        QTest::newRow("Menu key") << "Menu";
        QTest::newRow("Shift+F10") << "shift+F10";
    }

    void stripMenuOpens()
    {
        QFETCH(QString, how);
        focusForm1();
        QWidget* target = how == QLatin1String("volume")   ? control<QWidget>("volumeSlider")
                          : how == QLatin1String("status") ? control<QWidget>("statusLabel")
                                                           : strip()->controlStrip();
        QVERIFY(target);
        if (how == QLatin1String("Menu") || how.startsWith(QLatin1String("shift"))) {
            QVERIFY(keys({how}));
        } else {
            // Well inside the widget: the strip's own background lies right of the buttons.
            const QPoint at = how == QLatin1String("strip")
                                  ? target->mapToGlobal(QPoint(target->width() / 2, 30))
                                  : target->mapToGlobal(target->rect().center());
            QVERIFY(pointerMove(at));
            QVERIFY(pointerClick(at, 3));
        }
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activePopupWidget(),
                                  static_cast<QWidget*>(commands()->stripMenu()), 10000);
        QStringList names;
        for (QAction* a : commands()->stripMenu()->actions())
            names << a->objectName();
        for (const char* expected : {"playPause", "stop", "volumeUp", "volumeDown", "mute",
                                     "openAddress", "sleepMenu", "historyMenu", "copyNowPlaying"})
            QVERIFY2(names.contains(QLatin1String(expected)), expected);
        // Form1 itself stays as it was: the menu is a popup of its own.
        QCOMPARE(form1()->menuBar()->actions().size(), m_barEntries);
        QCOMPARE(form1()->clientArea()->size(), QSize(301, 333));
        QVERIFY(keys({QStringLiteral("Escape")}));
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    void openAddressRefuses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("words");
        QTest::newRow("file") << "file:///etc/passwd"
                              << "不能打开 file:";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "不能打开 javascript:";
        QTest::newRow("words") << "not an address"
                               << "不是网络地址";
        QTest::newRow("nothing") << ""
                                 << "没有输入地址";
        QTest::newRow("no host") << "http://"
                                 << "不是有效的网络地址";
    }

    void openAddressRefuses()
    {
        QFETCH(QString, typed);
        QFETCH(QString, words);
        player()->stop();
        const QString before = player()->url();
        focusForm1();
        QVERIFY(keys({QStringLiteral("ctrl+l")}));
        QTRY_VERIFY_WITH_TIMEOUT(
            commands()->addressDialog() && commands()->addressDialog()->isActiveWindow(), 10000);
        QInputDialog* dialog = commands()->addressDialog();
        dialog->setTextValue(QString());
        if (!typed.isEmpty())
            QVERIFY(xdotool(
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), typed}));
        QTRY_COMPARE(dialog->textValue(), typed);
        QVERIFY(keys({QStringLiteral("Return")}));
        QTRY_VERIFY2_WITH_TIMEOUT(strip()->statusLineText().contains(words),
                                  qPrintable(strip()->statusLineText()), 10000);
        QCOMPARE(player()->url(), before);
        QVERIFY(player()->state() != player::State::Connecting);
        QTRY_VERIFY(!commands()->addressDialog());
        // The words give way to the player's status again after a while (one row waits).
        if (qstrcmp(QTest::currentDataTag(), "file") == 0)
            QTRY_COMPARE_WITH_TIMEOUT(strip()->statusLineText(), player()->statusText(),
                                      MediaPlayer::NoticeMs + 5000);
    }

    // An address typed after Ctrl+L plays as a station without a name; its titles go into
    // 最近播放, and Ctrl+C copies the address and the title that plays.
    void openAddressPlaysAndHistoryFills()
    {
        focusForm1();
        QVERIFY(keys({QStringLiteral("ctrl+l")}));
        QTRY_VERIFY_WITH_TIMEOUT(
            commands()->addressDialog() && commands()->addressDialog()->isActiveWindow(), 10000);
        commands()->addressDialog()->setTextValue(QString());
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                         QStringLiteral("  ") + m_url}));
        QVERIFY(keys({QStringLiteral("Return")}));
        QTRY_COMPARE_WITH_TIMEOUT(player()->url(), m_url, 10000);
        QCOMPARE(player()->station(), QString());
        QVERIFY(m_pcm.waitForTone(440, 30000));

        // Both titles of the stream, newest first, with the address for the station.
        QTRY_COMPARE_WITH_TIMEOUT(player()->title(), QStringLiteral("第二首 Two"), 30000);
        const auto& songs = commands()->history()->songs();
        QVERIFY(songs.size() >= 2);
        QCOMPARE(songs.at(0).title, QStringLiteral("第二首 Two"));
        QCOMPARE(songs.at(1).title, QStringLiteral("第一首 One"));
        QCOMPARE(songs.at(0).station, m_url);
        QVERIFY(songs.at(0).time.secsTo(QDateTime::currentDateTime()) < 120);

        focusForm1();
        QApplication::clipboard()->clear();
        QVERIFY(keys({QStringLiteral("ctrl+c")}));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(),
                                  m_url + QStringLiteral(" – 第二首 Two"), 5000);

        // The same station by name: Ctrl+C gives its caption.
        playNamed(QStringLiteral("测试电台"));
        QTRY_COMPARE_WITH_TIMEOUT(player()->title().isEmpty(), false, 30000);
        focusForm1();
        QVERIFY(keys({QStringLiteral("ctrl+c")}));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(),
                                  QStringLiteral("测试电台 – ") + player()->title(), 5000);

        // The history's menu lists the songs, and its last entry copies them all.
        strip()->popupStripMenu(strip()->controlStrip()->mapToGlobal(QPoint(150, 30)));
        QTRY_VERIFY(QApplication::activePopupWidget() == commands()->stripMenu());
        auto* history = commands()->stripMenu()->findChild<QMenu*>(QStringLiteral("historyMenu"));
        QVERIFY(history);
        QStringList lines;
        for (QAction* a : history->actions()) {
            if (!a->isSeparator() && a->objectName().isEmpty())
                lines << a->text();
        }
        QCOMPARE(lines.size(), commands()->history()->songs().size());
        QVERIFY(lines.first().endsWith(commands()->history()->songs().first().title));
        history->findChild<QAction*>(QStringLiteral("historyCopyAll"))->trigger();
        QCOMPARE(QApplication::clipboard()->text(), commands()->history()->allText());
        QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("第一首 One")));
    }

    // The strip's controls by Tab, in order, skipping what cannot act (the position of a live
    // stream); Space presses the button that has the focus.
    void tabWalksTheStrip()
    {
        if (player()->state() != player::State::Playing)
            playNamed(QStringLiteral("测试电台"));
        player()->setMuted(false);
        focusForm1();
        QStringList walked;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(keys({QStringLiteral("Tab")}));
            walked << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                   : QString());
        }
        QCOMPARE(walked, (QStringList{QStringLiteral("stopButton"), QStringLiteral("muteButton"),
                                      QStringLiteral("volumeSlider")}));
        QVERIFY(keys({QStringLiteral("shift+Tab")}));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("muteButton"));
        QVERIFY(keys({QStringLiteral("space")}));
        QTRY_VERIFY(player()->isMuted());
        QVERIFY(keys({QStringLiteral("space")}));
        QTRY_VERIFY(!player()->isMuted());
    }

    void keysDriveThePlayer_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("check"); // what the key must have done
        QTest::newRow("Ctrl+Up") << "ctrl+Up"
                                 << "louder";
        QTest::newRow("Ctrl+Down") << "ctrl+Down"
                                   << "quieter";
        QTest::newRow("Ctrl+M") << "ctrl+m"
                                << "mute";
        QTest::newRow("Ctrl+P while playing") << "ctrl+p"
                                              << "pause";
        QTest::newRow("Ctrl+S") << "ctrl+s"
                                << "stop";
    }

    void keysDriveThePlayer()
    {
        QFETCH(QString, key);
        QFETCH(QString, check);
        if (player()->state() != player::State::Playing)
            playNamed(QStringLiteral("测试电台"));
        player()->setVolume(50);
        player()->setMuted(false);
        focusForm1();
        // The key acts wherever the focus is in Form1, the volume slider included.
        control<QSlider>("volumeSlider")->setFocus();
        QVERIFY(keys({key}));
        if (check == QLatin1String("louder")) {
            QTRY_COMPARE(player()->volume(), 55);
        } else if (check == QLatin1String("quieter")) {
            QTRY_COMPARE(player()->volume(), 45);
        } else if (check == QLatin1String("mute")) {
            QTRY_VERIFY(player()->isMuted());
            QVERIFY(keys({key}));
            QTRY_VERIFY(!player()->isMuted());
        } else if (check == QLatin1String("pause")) {
            // A live stream stops on pause; the same key starts it again.
            QTRY_VERIFY_WITH_TIMEOUT(!player()->isRunning(), 10000);
            QVERIFY(keys({key}));
            QTRY_COMPARE_WITH_TIMEOUT(player()->state(), player::State::Playing, 20000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(player()->state(), player::State::Stopped, 10000);
        }
    }

    // 15 minutes of 100 ms: the real player fades for the last second, stops, and has its
    // volume back; the menu and the tray say how long is left meanwhile.
    void sleepTimerFadesAndStops()
    {
        playNamed(QStringLiteral("测试电台"));
        player()->setVolume(60);
        QVERIFY(m_pcm.waitForTone(440, 30000));
        QSignalSpy volumes(player(), &RadioPlayer::volumeChanged);
        QSignalSpy finished(commands()->sleepTimer(), &listener::SleepTimer::finished);
        strip()->popupStripMenu(strip()->controlStrip()->mapToGlobal(QPoint(150, 30)));
        QTRY_VERIFY(QApplication::activePopupWidget() == commands()->stripMenu());
        auto* sleep = commands()->stripMenu()->findChild<QAction*>(QStringLiteral("sleep15"));
        QVERIFY(sleep);
        sleep->trigger();
        closePopups();
        QVERIFY(commands()->sleepTimer()->isActive());
        QVERIFY2(commands()->sleepCaption().startsWith(QStringLiteral("定时关闭（剩余 0:0")),
                 qPrintable(commands()->sleepCaption()));
        QVERIFY(commands()->trayToolTip().contains(QStringLiteral("剩余")));
        QVERIFY(strip()->statusLineText().contains(QStringLiteral("15 分钟后停止播放")));

        QVERIFY(finished.wait(10000));
        QCOMPARE(player()->state(), player::State::Stopped);
        QCOMPARE(player()->volume(), 60);
        QVERIFY(commands()->trayToolTip().isEmpty());
        QCOMPARE(commands()->sleepCaption(), QStringLiteral("定时关闭"));
        // Stepped down from 60 to silence, then back to 60.
        QList<int> seen;
        for (const auto& args : volumes)
            seen << args.first().toInt();
        QVERIFY(seen.size() >= 5);
        QCOMPARE(seen.last(), 60);
        QCOMPARE(seen.at(seen.size() - 2), 0);
        int between = 0;
        for (int i = 0; i + 2 < seen.size(); ++i) {
            QVERIFY(seen[i] < 60);
            if (i > 0)
                QVERIFY(seen[i] <= seen[i - 1]);
            between += seen[i] > 0 ? 1 : 0;
        }
        QVERIFY2(between >= 3, qPrintable(QString::number(between)));
        // The strip's slider followed the fade and came back.
        QCOMPARE(control<QSlider>("volumeSlider")->value(), 60);
    }

    // 最小化 into the tray by keys alone (F10, Right to the last entry, Return); the tray's
    // menu (right button on the icon) has the commands, its tooltip the time left, and its
    // first entry brings Form1 back.
    void trayMenuAndMinimizeByKeys()
    {
        focusForm1();
        QStringList path{QStringLiteral("F10")};
        for (int i = 1; i < m_barEntries; ++i)
            path << QStringLiteral("Right");
        path << QStringLiteral("Return");
        QVERIFY(keys(path));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->tray()->isInTray(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!form1()->isVisible(), 10000);
        QSystemTrayIcon* icon = m_app->tray()->trayIcon();
        QVERIFY(icon);
        QCOMPARE(icon->toolTip(), QString()); // no timer, no tooltip

        commands()->sleepTimer()->startMinutes(90);
        QTRY_VERIFY(icon->toolTip().contains(QStringLiteral("定时关闭，剩余 0:0")));
        QCOMPARE(icon->contextMenu(), commands()->trayMenu());

        // The docked icon, right button.
        QWidget* docked = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 &&
                        w->isVisible() && parentWindow(w->winId()) != rootWindow())
                        docked = w;
                }
                return docked != nullptr && nativeGeometry(docked->winId()).isValid();
            }(),
            20000);
        const QPoint at = nativeGeometry(docked->winId()).center();
        QVERIFY(pointerMove(at));
        QVERIFY(pointerClick(at, 3));
        QMenu* menu = commands()->trayMenu();
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
        QStringList names;
        for (QAction* a : menu->actions())
            names << a->objectName();
        for (const char* expected :
             {"restore", "playPause", "stop", "mute", "openAddress", "sleepMenu", "historyMenu"})
            QVERIFY2(names.contains(QLatin1String(expected)), expected);
        auto* sleepMenu = menu->findChild<QMenu*>(QStringLiteral("sleepMenu"));
        QVERIFY(sleepMenu);
        QVERIFY(sleepMenu->menuAction()->text().startsWith(QStringLiteral("定时关闭（剩余")));
        // 显示主窗口, clicked.
        QAction* restore = menu->findChild<QAction*>(QStringLiteral("restore"));
        if (!restore) {
            for (QAction* a : menu->actions())
                if (a->objectName() == QLatin1String("restore"))
                    restore = a;
        }
        QVERIFY(restore);
        const QPoint item = menu->mapToGlobal(menu->actionGeometry(restore).center());
        QVERIFY(pointerMove(item));
        QTest::qWait(100);
        QVERIFY(pointerClick(item, 1));
        QTRY_VERIFY_WITH_TIMEOUT(form1()->isVisible(), 10000);
        QTRY_VERIFY(!m_app->tray()->isInTray());
        QVERIFY(commands()->sleepTimer()->isActive()); // the timer goes on
        commands()->sleepTimer()->cancel();
        QVERIFY(!commands()->sleepTimer()->isActive());
    }

    // A screen reader is given the status itself as the line's name, once per change of
    // what it says (not once per percent of the buffer), and the sliders with their values.
    void screenReaderText()
    {
        player()->stop();
        QTRY_COMPARE(player()->state(), player::State::Stopped);
        auto* status = control<QLabel>("statusLabel");
        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(status);
        QVERIFY(line);
        QCOMPARE(line->text(QAccessible::Name), QStringLiteral("已停止"));
        QCOMPARE(line->text(QAccessible::Description), QStringLiteral("播放状态"));

        AccessibleEvents events;
        QVERIFY(accessibilityOn);
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
        QSignalSpy shown(player(), &RadioPlayer::statusChanged);
        playNamed(QStringLiteral("测试电台"));
        QTRY_COMPARE_WITH_TIMEOUT(line->text(QAccessible::Name), player()->statusText(), 10000);
        const QStringList said = events.namesOf(status, QAccessible::NameChanged);
        QVERIFY2(!said.isEmpty(), "no announcement");
        QCOMPARE(said.last(), player()->statusText());
        // Once per change: never the same text twice in a row, and no percentages.
        for (int i = 1; i < said.size(); ++i)
            QVERIFY2(said[i] != said[i - 1], qPrintable(said.join(QLatin1Char('|'))));
        for (const QString& s : said)
            QVERIFY2(!s.contains(QLatin1Char('%')), qPrintable(s));
        QVERIFY2(said.size() <= shown.size(), qPrintable(said.join(QLatin1Char('|'))));

        auto* volume = control<QSlider>("volumeSlider");
        player()->setVolume(60);
        QAccessibleInterface* v = QAccessible::queryAccessibleInterface(volume);
        QVERIFY(v && v->valueInterface());
        QCOMPARE(v->text(QAccessible::Name), QStringLiteral("音量 60%"));
        QCOMPARE(v->valueInterface()->currentValue().toInt(), 60);
        focusForm1();
        volume->setFocus();
        QVERIFY(keys({QStringLiteral("Right")}));
        QTRY_COMPARE(v->text(QAccessible::Name), QStringLiteral("音量 65%"));
        QCOMPARE(player()->volume(), 65);
    }

    // The same as a screen reader gets it over the accessibility bus: it registers for name
    // changes with the registry and hears the status once per change, and the tree it walks
    // has the status as the line's name and the sliders' values.
    void screenReaderOverAtSpi()
    {
        player()->stop();
        QTRY_COMPARE(player()->state(), player::State::Stopped);
        AtSpiProbe watch;
        QVERIFY(watch.start(QStringLiteral("watch")));
        QTRY_VERIFY_WITH_TIMEOUT(watch.lines().contains(QStringLiteral("READY")), 20000);
        // The program learns of the listener from the registry: until then it sends nothing.
        // Nudge the volume until a change is heard.
        auto heard = [&](const QString& name) {
            for (const QString& line : watch.lines()) {
                if (line.startsWith(QLatin1String("NAME\t")) &&
                    line.section(QLatin1Char('\t'), 3) == name)
                    return true;
            }
            return false;
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                player()->setVolume(player()->volume() == 61 ? 62 : 61);
                return QTest::qWaitFor(
                    [&] { return heard(QStringLiteral("音量 %1%").arg(player()->volume())); }, 500);
            },
            20000));
        const qsizetype before = watch.lines().size();
        playNamed(QStringLiteral("测试电台"));
        const QString playing = player()->statusText();
        QTRY_VERIFY_WITH_TIMEOUT(heard(playing), 10000);
        QStringList statusSaid;
        for (const QString& line : watch.lines().mid(before)) {
            if (line.section(QLatin1Char('\t'), 2, 2) == QLatin1String("label"))
                statusSaid << line.section(QLatin1Char('\t'), 3);
        }
        QVERIFY2(!statusSaid.isEmpty(), qPrintable(watch.lines().join(QLatin1Char('\n'))));
        // (The stream may have moved on to its next title meanwhile.)
        QVERIFY2(statusSaid.contains(playing), qPrintable(statusSaid.join(QLatin1Char('|'))));
        // (Once per change is checked where the name comes with the event, above: over AT-SPI
        // the name is read from the object after the event, so on a busy machine two quick
        // changes can both read the later text.)
        for (const QString& said : statusSaid)
            QVERIFY2(!said.contains(QLatin1Char('%')), qPrintable(said));
        qInfo("heard over AT-SPI while connecting: %s",
              qPrintable(statusSaid.join(QStringLiteral(" | "))));
        QVERIFY(watch.finish(10000));

        player()->setVolume(60);
        AtSpiProbe tree;
        QVERIFY(tree.start(QStringLiteral("tree")));
        QVERIFY(
            QTest::qWaitFor([&] { return tree.process.state() == QProcess::NotRunning; }, 60000));
        QJsonObject status, volume;
        QStringList buttons;
        for (const QString& line : tree.lines()) {
            const QJsonObject n = QJsonDocument::fromJson(line.toUtf8()).object();
            if (n.value(QLatin1String("description")).toString() == QStringLiteral("播放状态"))
                status = n;
            if (n.value(QLatin1String("name")).toString().startsWith(QStringLiteral("音量 ")))
                volume = n;
            const QString role = n.value(QLatin1String("role")).toString();
            if (role.contains(QLatin1String("button")) || role == QLatin1String("check box"))
                buttons << n.value(QLatin1String("name")).toString();
        }
        QStringList labels;
        for (const QString& line : tree.lines()) {
            if (line.contains(QLatin1String("\"label\"")) || line.contains(QLatin1String("slider")))
                labels << line;
        }
        QVERIFY2(!status.isEmpty(), qPrintable(labels.join(QLatin1Char('\n'))));
        QCOMPARE(status.value(QLatin1String("name")).toString(), player()->statusText());
        QCOMPARE(status.value(QLatin1String("role")).toString(), QStringLiteral("label"));
        QCOMPARE(volume.value(QLatin1String("name")).toString(), QStringLiteral("音量 60%"));
        QCOMPARE(volume.value(QLatin1String("value")).toDouble(), 60.0);
        for (const char* name : {"暂停", "停止", "静音"})
            QVERIFY2(buttons.contains(QString::fromUtf8(name)),
                     qPrintable(buttons.join(QLatin1Char(','))));
    }
};

TAVIREL_DESKTOP_TEST_MAIN(TestListener, .bus = tavirel::test::DesktopTestOptions::Bus::Inherited,
                          .use96Dpi = true, .prepareProcess = tavirel::WebBrowser::prepareProcess)
#include "tst_listener.moc"
