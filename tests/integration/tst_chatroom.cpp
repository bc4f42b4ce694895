// The chat room window against real pages on 127.0.0.1, opened through Form1's menu:
// the page is requested once per load, never again while the window is open (what the
// user typed stays), afresh after a close; an unreachable page gives our own Chinese page
// whose link tries again.
#include "app/radioapp.h"
#include "app/setup.h"
#include "support/httpserver.h"
#include "support/ports.h"
#include "widgets/webbrowser.h"
#include "windows/chatroomwindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace tavirel;
using namespace tavirel::test;

namespace {

// The page reports what is typed into its field to /typed, each time it changes, so the
// test sees the page's own state without reaching into the browser.
const char chatPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>chat</title>
</head><body><input id="t" autofocus><script>
let last = null;
setInterval(() => {
  const v = document.getElementById('t').value;
  if (v !== last) { last = v; fetch('/typed?v=' + encodeURIComponent(v)); }
}, 100);
</script></body></html>)";

// Counts Show events of Form3 and what its browser had been asked at that moment.
class ShowWatcher : public QObject
{
public:
    int shows = 0;
    int navigatesAtFirstShow = -1;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && o->objectName() == QLatin1String("Form3")) {
            if (auto* w = qobject_cast<ChatRoomWindow*>(o)) {
                if (shows++ == 0 || navigatesAtFirstShow < 0)
                    navigatesAtFirstShow = w->browser()->navigateCount();
            }
        }
        return false;
    }
};

} // namespace

class TestChatRoom : public QObject
{
    Q_OBJECT

    HttpServer m_pages;
    std::unique_ptr<RadioApp> m_app;
    ShowWatcher m_watcher;

    void choose(const char* item)
    {
        QAction* action = m_app->mainWindow()->menuBar()->findChild<QAction*>(QLatin1String(item));
        QVERIFY(action);
        action->trigger();
    }

    QStringList typedReports() const
    {
        QStringList typed;
        const QStringList requests = m_pages.requests();
        for (const QString& r : requests)
            if (r.startsWith(QLatin1String("/typed")))
                typed << r;
        return typed;
    }

    ChatRoomWindow* form3() const { return qobject_cast<ChatRoomWindow*>(m_app->chatRoomWindow()); }

    // Waits until the page in the open window has run its script (it reports the empty
    // field once), so that keys go to a page that is there.
    void waitPageRunning(int emptyReportsBefore)
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            typedReports().count(QStringLiteral("/typed?v=")) > emptyReportsBefore, 60000);
    }

    void typeIntoPage(const QString& text)
    {
        ChatRoomWindow* w = form3();
        QVERIFY(w);
        w->activateWindow();
        QVERIFY(w->browser()->viewWidget());
        w->browser()->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != nullptr, 10000);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        qApp->installEventFilter(&m_watcher);
        QVERIFY(m_pages.listen());
        m_pages.route(QStringLiteral("/ad.html"), HttpAnswer::page("<html><body>ad</body></html>"));
        m_pages.route(QStringLiteral("/chatRoom.html"), HttpAnswer::page(chatPage));
        m_pages.route(QStringLiteral("/typed"), HttpAnswer::page("ok", "text/plain"));
        MainWindowConfig config;
        config.advertisementAddress = m_pages.url(QStringLiteral("/ad.html"));
        m_app = std::make_unique<RadioApp>(config);
        m_app->setChatRoomAddress(m_pages.url(QStringLiteral("/chatRoom.html")));
        m_app->start();
        QVERIFY(QTest::qWaitForWindowExposed(m_app->mainWindow(), 20000));
    }

    void cleanupTestCase() { m_app.reset(); }

    void firstOpeningRequestsThePageOnce()
    {
        QVERIFY(!m_app->chatRoomWindow());
        choose("tavirelchat");
        QVERIFY(form3());
        QVERIFY(form3()->isVisible());
        // Form_Load asked for the page before the window was first shown.
        QCOMPARE(m_watcher.navigatesAtFirstShow, 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.requestCount(QStringLiteral("/chatRoom.html")), 1, 60000);
        waitPageRunning(0);
        QTest::qWait(1500);
        QCOMPARE(m_pages.requestCount(QStringLiteral("/chatRoom.html")), 1);
        QCOMPARE(form3()->browser()->navigateCount(), 1);
    }

    void choosingAgainWhileOpenOnlyRaisesIt()
    {
        QPointer<ChatRoomWindow> open = form3();
        QVERIFY(open);
        typeIntoPage(QStringLiteral("abc"));
        QTRY_VERIFY_WITH_TIMEOUT(typedReports().contains(QStringLiteral("/typed?v=abc")), 20000);
        const int reportsBefore = int(typedReports().size());
        choose("tavirelchat");
        QCOMPARE(form3(), open.data());
        QVERIFY(open->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), open.data());
        QTest::qWait(1500);
        // Not requested again, not reloaded: no fresh page reported an empty field.
        QCOMPARE(m_pages.requestCount(QStringLiteral("/chatRoom.html")), 1);
        QCOMPARE(open->browser()->navigateCount(), 1);
        QCOMPARE(int(typedReports().size()), reportsBefore);
        // The field still holds what was typed: typing more reports the whole text.
        typeIntoPage(QStringLiteral("d"));
        QTRY_VERIFY_WITH_TIMEOUT(typedReports().contains(QStringLiteral("/typed?v=abcd")), 20000);
        // Only the chat room window and Form1 are open: no second chat room window.
        int chatWindows = 0;
        const QWidgetList topLevels = QApplication::topLevelWidgets();
        for (const QWidget* w : topLevels)
            chatWindows += w->objectName() == QLatin1String("Form3") ? 1 : 0;
        QCOMPARE(chatWindows, 1);
    }

    void closingAndChoosingAgainLoadsAfresh()
    {
        QPointer<ChatRoomWindow> old = form3();
        QVERIFY(old);
        const int emptyBefore = int(typedReports().count(QStringLiteral("/typed?v=")));
        old->close();
        QTRY_VERIFY(!old); // unloaded: window and browser gone
        QVERIFY(!m_app->chatRoomWindow());
        choose("tavirelchat");
        QVERIFY(form3());
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.requestCount(QStringLiteral("/chatRoom.html")), 2, 60000);
        // A new page, starting from the beginning: its field is empty again.
        waitPageRunning(emptyBefore);
        QTest::qWait(1000);
        QCOMPARE(m_pages.requestCount(QStringLiteral("/chatRoom.html")), 2);
        QCOMPARE(form3()->browser()->navigateCount(), 1);
    }

    // The chat server cannot be reached: the window opens all the same and shows our own
    // page; its link asks for the chat room again.
    void unreachablePageShowsOwnPageWithRetry()
    {
        QPointer<ChatRoomWindow> old = form3();
        if (old) {
            old->close();
            QTRY_VERIFY(!old);
        }
        const quint16 port = refusedPort();
        const QString address = QStringLiteral("http://127.0.0.1:%1/chatRoom.html").arg(port);
        m_app->setChatRoomAddress(address);
        choose("tavirelchat");
        ChatRoomWindow* w = form3();
        QVERIFY(w);
        QSignalSpy finished(w->browser(), &WebBrowser::loadFinished);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        QCOMPARE(finished.first().at(0).toUrl(), QUrl(address));
        QCOMPARE(finished.first().at(1).toBool(), false);
        QVERIFY(w->isVisible());
        // No message of the program's own: only Form1 and the chat room window are shown.
        int shown = 0;
        const QWidgetList topLevels = QApplication::topLevelWidgets();
        for (const QWidget* t : topLevels)
            shown += t->isVisible() && t->objectName().startsWith(QLatin1String("Form")) ? 1 : 0;
        QCOMPARE(shown, 2);

        // The chat server is back; the page's link tries again.
        HttpServer server;
        QVERIFY(server.listen(port));
        server.route(QStringLiteral("/chatRoom.html"), HttpAnswer::page("<p>back</p>"));
        // Nothing asks for the page by itself...
        QTest::qWait(1500);
        QVERIFY2(server.requestCount(QStringLiteral("/chatRoom.html")) == 0,
                 qPrintable(server.requests().join(u',')));
        // ...until the fallback page's only link is followed, from the keyboard.
        w->activateWindow();
        w->browser()->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != nullptr, 10000);
        // The page's renderer takes the keys in its own time, and a Return before the Tab has
        // reached the link does nothing: Tab and Return again until the link is followed
        // (with one link on the page, Tab comes back to it).
        const auto followed = [&] {
            return server.requestCount(QStringLiteral("/chatRoom.html")) >= 1;
        };
        QElapsedTimer keys;
        keys.start();
        while (!followed() && keys.elapsed() < 30000) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::qWait(300);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            (void)QTest::qWaitFor(followed, 2000); // checked by the loop and below
        }
        QVERIFY(followed());
        w->close();
    }
};

int main(int argc, char** argv)
{
    // Set up as the program's main() does it.
    tavirel::prepareProcess();
    QApplication app(argc, argv);
    tavirel::configureApplication();
    TestChatRoom tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_chatroom.moc"
