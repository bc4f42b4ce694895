// A whole session writes nothing below the user's home or XDG folders: Form1 with its banner
// and a station playing, minimized into a real tray and brought back, the About and chat room
// windows opened and closed, then the end. No settings, caches, cookies, local storage,
// downloads, nor anything of the player engine's.
#include "app/radioapp.h"
#include "app/setup.h"
#include "support/desktopmain.h"
#include "support/httpserver.h"
#include "support/streamservers.h"
#include "support/xvfb.h"
#include "tray/trayminimizer.h"
#include "widgets/webbrowser.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

using tavirel::MainWindow;
using tavirel::MainWindowConfig;
using tavirel::RadioApp;
using tavirel::WebBrowser;
using tavirel::test::HttpAnswer;
using tavirel::test::HttpServer;

namespace {

// The fake home; made before anything of Qt starts, removed at exit.
QTemporaryDir* fakeHome = nullptr;

QStringList entriesBelow(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next().mid(dir.size()));
    out.sort();
    return out;
}

HttpAnswer page(const QByteArray& body, const QByteArray& headerName = {},
                const QByteArray& headerValue = {})
{
    HttpAnswer p = HttpAnswer::page(body);
    if (!headerName.isEmpty())
        p.headers.append({headerName, headerValue});
    return p;
}

// A page that tries every way a page has to leave something behind, then asks for `done`.
HttpAnswer greedyPage(const QByteArray& done)
{
    return page("<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"/style.css\"></head>"
                "<body style=\"background:#00c800\"><img src=\"/pic.svg\">"
                "<a id=\"d\" download href=\"/file.bin\">x</a><script>"
                "try { localStorage.setItem('k', 'v'); } catch (e) {}\n"
                "try { sessionStorage.setItem('k', 'v'); } catch (e) {}\n"
                "try { var r = indexedDB.open('db', 1); r.onupgradeneeded = function() {"
                " r.result.createObjectStore('s'); }; } catch (e) {}\n"
                "try { caches.open('c').then(function(c) { c.add('/style.css'); }); } catch (e) "
                "{}\n"
                "document.cookie = 'js=1; max-age=31536000; path=/';\n"
                "try { navigator.serviceWorker.register('/sw.js'); } catch (e) {}\n"
                "document.getElementById('d').click();\n"
                "setTimeout(function() { fetch('" +
                    done +
                    "'); }, 1500);"
                    "</script></body></html>",
                "Set-Cookie: server=1; Max-Age=31536000; Path=/\r\n"
                "Cache-Control: max-age=31536000\r\n");
}

void choose(MainWindow* form, const char* item)
{
    QAction* action = form->menuBar()->findChild<QAction*>(QLatin1String(item));
    QVERIFY(action);
    action->trigger();
}

} // namespace

class TestNoDiskWrites : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every place Qt would put per-user files is inside the fake home, so the check covers it.
    void pathsAreInsideFakeHome_data()
    {
        QTest::addColumn<int>("location");
        QTest::newRow("home") << int(QStandardPaths::HomeLocation);
        QTest::newRow("config") << int(QStandardPaths::GenericConfigLocation);
        QTest::newRow("app config") << int(QStandardPaths::AppConfigLocation);
        QTest::newRow("data") << int(QStandardPaths::GenericDataLocation);
        QTest::newRow("app data") << int(QStandardPaths::AppLocalDataLocation);
        QTest::newRow("cache") << int(QStandardPaths::GenericCacheLocation);
        QTest::newRow("app cache") << int(QStandardPaths::CacheLocation);
        QTest::newRow("downloads") << int(QStandardPaths::DownloadLocation);
    }

    void pathsAreInsideFakeHome()
    {
        QFETCH(int, location);
        const QString path =
            QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location));
        QVERIFY2(path.startsWith(fakeHome->path()), qPrintable(path));
    }

    void runWritesNothing()
    {
        QVERIFY(entriesBelow(fakeHome->path()).isEmpty());
        HttpServer server;
        QVERIFY(server.listen());
        server.route(QStringLiteral("/ad/fmad.html"), greedyPage("/done"));
        server.route(QStringLiteral("/chatRoom.html"), greedyPage("/chatdone"));
        server.route(QStringLiteral("/style.css"),
                     page("body { color: white }", "Cache-Control", "max-age=31536000"));
        server.route(
            QStringLiteral("/pic.svg"),
            page("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>"));
        server.route(QStringLiteral("/sw.js"),
                     page("self.addEventListener('fetch', function() {});"));
        HttpAnswer file =
            page(QByteArray(4096, 'x'), "Content-Disposition", "attachment; filename=\"f.bin\"");
        file.contentType = "application/octet-stream";
        server.route(QStringLiteral("/file.bin"), file);

        tavirel::test::ScriptServer station;
        const QString mp3 = tavirel::test::toneFile(QStringLiteral("mp3"));
        QVERIFY(!mp3.isEmpty());
        QVERIFY(station.start(QStringLiteral("stream"),
                              {QStringLiteral("--file"), mp3, QStringLiteral("--content-type"),
                               QStringLiteral("audio/mpeg")}));
        {
            // The station's sound is captured instead of going to a device (there is none
            // here); the engine is otherwise the program's own.
            tavirel::test::PcmCapture pcm;
            MainWindowConfig config;
            config.player.engine.pcm = pcm.tap();
            config.advertisementAddress = server.url(QStringLiteral("/ad/fmad.html"));
            RadioApp app(config);
            app.setChatRoomAddress(server.url(QStringLiteral("/chatRoom.html")));
            QSignalSpy finished(&app, &RadioApp::finished);
            app.start();
            QPointer<MainWindow> form = app.mainWindow();
            QVERIFY(QTest::qWaitForWindowExposed(form));
            form->player()->setUrl(
                station.url(QStringLiteral("http"), QStringLiteral("/live.mp3")));
            QVERIFY(pcm.waitForTone(440, 20000));
            QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(QStringLiteral("/done")) == 1, 30000);
            QCOMPARE(server.requestCount(QStringLiteral("/file.bin")), 1);

            // Into the tray and back (the tray's own restore gesture; real clicks on the
            // icon are the tray test's).
            choose(form, "zxh");
            QTRY_VERIFY_WITH_TIMEOUT(app.tray()->isInTray(), 10000);
            QVERIFY(!form->isVisible());
            Q_EMIT app.tray()->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
            QTRY_VERIFY_WITH_TIMEOUT(form->isVisible() && !app.tray()->isInTray(), 10000);

            // The About window, opened and closed.
            choose(form, "gywn");
            QTRY_VERIFY_WITH_TIMEOUT(app.aboutWindow() && app.aboutWindow()->isVisible(), 10000);
            QVERIFY(QTest::qWaitForWindowExposed(app.aboutWindow()));
            app.aboutWindow()->close();
            QTRY_VERIFY_WITH_TIMEOUT(!app.aboutWindow(), 10000);

            // The chat room with a page as greedy as the banner's, opened and closed.
            choose(form, "tavirelchat");
            QTRY_VERIFY_WITH_TIMEOUT(app.chatRoomWindow() && app.chatRoomWindow()->isVisible(),
                                     10000);
            QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(QStringLiteral("/chatdone")) == 1, 30000);
            app.chatRoomWindow()->close();
            QTRY_VERIFY_WITH_TIMEOUT(!app.chatRoomWindow(), 10000);
            QVERIFY(pcm.frames() > 0);
            QTest::qWait(1000);
            QTimer::singleShot(0, form, [form] { form->close(); });
            QVERIFY(finished.wait(20000));
            QVERIFY(!form);
        }
        QTest::qWait(2000); // anything the engine flushes late
        const QStringList written = entriesBelow(fakeHome->path());
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char('\n'))));
        // The engine's scratch folder in the session's runtime directory went with it.
        const QStringList scratch =
            QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                .entryList({QStringLiteral("tavirel-radio-*")}, QDir::AllEntries | QDir::Hidden);
        QVERIFY2(scratch.isEmpty(), qPrintable(scratch.join(QLatin1Char(' '))));
    }
};

int main(int argc, char** argv)
{
    // A fresh, empty home and XDG folders for this run only.
    fakeHome = new QTemporaryDir;
    if (!fakeHome->isValid())
        return 1;
    QTemporaryDir runtime; // XDG_RUNTIME_DIR is a tmpfs of the session, not the user's disk
    const QByteArray home = fakeHome->path().toLocal8Bit();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_STATE_HOME", home + "/.local/state");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A real XEmbed tray on the display; the process set up as the program's own main does.
    const int rc =
        tavirel::test::runDesktopTest(argc, argv,
                                      {.bus = tavirel::test::DesktopTestOptions::Bus::Inherited,
                                       .tray = true,
                                       .prepareProcess = tavirel::prepareProcess,
                                       .configureApplication = tavirel::configureApplication},
                                      TAVIREL_QTEST_RUN(TestNoDiskWrites));
    delete fakeHome;
    return rc;
}

#include "tst_nodiskwrites.moc"
