// "最小化" and the way back on a StatusNotifierItem tray (KDE, GNOME's AppIndicator
// extension): Qt shows the icon over D-Bus and reports only activation. A private session
// bus carries a minimal watcher with a host (tests/data/sni_watcher.py); the test plays the
// tray by calling the item's methods as a desktop's tray would.
#include "app/radioapp.h"
#include "app/setup.h"
#include "support/desktopmain.h"
#include "support/desktopprobe.h"
#include "support/httpserver.h"
#include "support/xvfb.h"
#include "tray/trayminimizer.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace tavirel;
using namespace tavirel::test;

namespace {

QTemporaryDir* logDir()
{
    static QTemporaryDir dir;
    return &dir;
}

QString registrationLog()
{
    return logDir()->filePath(QStringLiteral("items.log"));
}

tavirel::test::Background& watcherProcess()
{
    static tavirel::test::Background watcher;
    return watcher;
}

bool nameHasOwner(const QString& name)
{
    const QString out = runTool(
        QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
         QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
         QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
    return out.contains(QLatin1String("boolean true"));
}

// Starts the tray host (watcher and host in one) and waits until it is on the bus.
bool startWatcher()
{
    if (!watcherProcess().start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(TAVIREL_TEST_DATA_DIR "/sni_watcher.py"), registrationLog()}))
        return false;
    for (int i = 0; i < 200; ++i) {
        if (nameHasOwner(QStringLiteral("org.kde.StatusNotifierWatcher")))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// Calls a method of the item, as the tray host does when the user acts on the icon, and
// waits for the reply. The item is served by this very process, so the event loop keeps
// running meanwhile.
bool callItem(const QString& service, const QString& method, const QStringList& args)
{
    QStringList all = {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=") + service, QStringLiteral("/StatusNotifierItem"),
                       QStringLiteral("org.kde.StatusNotifierItem.") + method};
    all += args;
    QProcess call;
    call.start(QStringLiteral("dbus-send"), all);
    if (!call.waitForStarted(10000))
        return false;
    if (!QTest::qWaitFor([&] { return call.state() == QProcess::NotRunning; }, 30000)) {
        call.kill();
        call.waitForFinished(5000);
        return false;
    }
    return call.exitStatus() == QProcess::NormalExit && call.exitCode() == 0;
}

} // namespace

class TestTraySni : public QObject
{
    Q_OBJECT

    HttpServer m_pages;
    std::unique_ptr<RadioApp> m_app;

    MainWindow* form1() const { return m_app->mainWindow(); }
    TrayMinimizer* tray() const { return m_app->tray(); }

    // The item services registered with the watcher so far, in order.
    static QStringList registeredItems()
    {
        QFile log(registrationLog());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Chooses "最小化" and waits until the item is on the bus; its service name.
    QString minimizeToTray()
    {
        const int before = int(registeredItems().size());
        QAction* zxh = form1()->menuBar()->findChild<QAction*>(QStringLiteral("zxh"));
        if (!zxh)
            return {};
        zxh->trigger();
        if (!QTest::qWaitFor([&] { return registeredItems().size() > before; }, 20000))
            return {};
        const QString service = registeredItems().last();
        if (!QTest::qWaitFor([&] { return nameHasOwner(service); }, 10000))
            return {};
        return service;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_pages.listen());
        m_pages.route(QStringLiteral("/ad.html"), HttpAnswer::page("<html><body>ad</body></html>"));
        MainWindowConfig config;
        config.advertisementAddress = m_pages.url(QStringLiteral("/ad.html"));
        m_app = std::make_unique<RadioApp>(config);
        m_app->setChatRoomAddress(m_pages.url(QStringLiteral("/chatRoom.html")));
        m_app->start();
        QVERIFY(QTest::qWaitForWindowExposed(form1(), 20000));
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }

    void cleanupTestCase() { m_app.reset(); }

    void minimizeRegistersOneItem()
    {
        const QString service = minimizeToTray();
        QVERIFY2(!service.isEmpty(), "no StatusNotifierItem registered");
        QCOMPARE(tray()->trayKind(), TrayKind::StatusNotifier);
        QVERIFY(!form1()->isVisible());
        QVERIFY(!form1()->isMinimized());
        QTRY_COMPARE_WITH_TIMEOUT(mapState(form1()->winId()), QStringLiteral("IsUnMapped"), 10000);
        QCOMPARE(registeredItems().size(), 1);
        QVERIFY(tray()->trayIcon()->toolTip().isEmpty());
        // No XEmbed icon besides: one icon, in the D-Bus tray only.
        const QWidgetList topLevels = QApplication::topLevelWidgets();
        for (const QWidget* w : topLevels)
            QVERIFY(qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") != 0);
    }

    void otherRequestsLeaveItHidden_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("reason"); // -1: no activation expected
        QTest::newRow("context menu") << "ContextMenu" << QStringList{"int32:10", "int32:10"}
                                      << int(QSystemTrayIcon::Context);
        QTest::newRow("secondary activation (middle button)")
            << "SecondaryActivate" << QStringList{"int32:10", "int32:10"}
            << int(QSystemTrayIcon::MiddleClick);
        QTest::newRow("scroll") << "Scroll" << QStringList{"int32:1", "string:vertical"} << -1;
    }

    void otherRequestsLeaveItHidden()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, args);
        QFETCH(int, reason);
        QVERIFY(tray()->isInTray());
        const QString service = registeredItems().last();
        QSignalSpy activated(tray()->trayIcon(), &QSystemTrayIcon::activated);
        QVERIFY(callItem(service, method, args));
        if (reason >= 0) {
            QTRY_VERIFY_WITH_TIMEOUT(!activated.isEmpty(), 10000);
            QCOMPARE(activated.first().first().value<QSystemTrayIcon::ActivationReason>(),
                     QSystemTrayIcon::ActivationReason(reason));
        }
        QTest::qWait(500);
        QVERIFY(!form1()->isVisible());
        QVERIFY(tray()->isInTray());
        QVERIFY(nameHasOwner(service));
    }

    void activationRestores()
    {
        QVERIFY(tray()->isInTray());
        const QString service = registeredItems().last();
        const QRect before = form1()->geometry();
        QSignalSpy restored(tray(), &TrayMinimizer::restored);
        QVERIFY(callItem(service, QStringLiteral("Activate"),
                         {QStringLiteral("int32:10"), QStringLiteral("int32:10")}));
        QTRY_VERIFY_WITH_TIMEOUT(form1()->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(mapState(form1()->winId()), QStringLiteral("IsViewable"), 10000);
        QCOMPARE(form1()->geometry(), before);
        QCOMPARE(restored.count(), 1);
        QVERIFY(!tray()->isInTray());
        // The item leaves the bus: the icon is removed, not just hidden.
        QTRY_VERIFY_WITH_TIMEOUT(!nameHasOwner(service), 10000);
    }

    // The tray host goes away and comes back while the window is hidden: the item
    // registers with the new host and its activation still restores the window.
    void itemComesBackWhenTrayHostRestarts()
    {
        const QString service = minimizeToTray();
        QVERIFY(!service.isEmpty());
        const int registrations = int(registeredItems().size());
        watcherProcess().stop();
        QTRY_VERIFY_WITH_TIMEOUT(!nameHasOwner(QStringLiteral("org.kde.StatusNotifierWatcher")),
                                 10000);
        QVERIFY(!form1()->isVisible());
        QVERIFY(startWatcher());
        QTRY_VERIFY_WITH_TIMEOUT(registeredItems().size() > registrations, 20000);
        const QString again = registeredItems().last();
        QVERIFY(nameHasOwner(again));
        QVERIFY(callItem(again, QStringLiteral("Activate"),
                         {QStringLiteral("int32:0"), QStringLiteral("int32:0")}));
        QTRY_VERIFY_WITH_TIMEOUT(form1()->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!nameHasOwner(again), 10000);
    }

    void secondRoundWorks()
    {
        const QString service = minimizeToTray();
        QVERIFY(!service.isEmpty());
        QVERIFY(!form1()->isVisible());
        QVERIFY(callItem(service, QStringLiteral("Activate"),
                         {QStringLiteral("int32:0"), QStringLiteral("int32:0")}));
        QTRY_VERIFY_WITH_TIMEOUT(form1()->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!nameHasOwner(service), 10000);
    }
};

int main(int argc, char** argv)
{
    const auto hostUp = [] {
        if (!logDir()->isValid())
            return false;
        // The tray host is there before Qt looks for one: Qt chooses once per process.
        if (!startWatcher()) {
            fprintf(stderr, "the StatusNotifierWatcher did not come up\n");
            return false;
        }
        return true;
    };
    return runDesktopTest(argc, argv,
                          {.prepareProcess = tavirel::prepareProcess,
                           .configureApplication = tavirel::configureApplication,
                           .beforeApplication = hostUp},
                          [](int argc_, char** argv_) {
                              const int rc = TAVIREL_QTEST_RUN(TestTraySni)(argc_, argv_);
                              watcherProcess().stop();
                              return rc;
                          });
}

#include "tst_tray_sni.moc"
