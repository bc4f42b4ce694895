// The media controls as a desktop reaches them: the program in this process on a real X
// server with a real XEmbed tray host, a private session bus (never the user's), stations on
// loopback stream servers, and the desktop's own clients, playerctl and gdbus, run as child
// processes without ever blocking this thread (the player answers them from here). The
// PropertiesChanged signals are watched on a second connection to the same private bus.
// Last, the program is started as a child on a display without any session bus.
#include "app/program.h"
#include "app/radioapp.h"
#include "app/setup.h"
#include "mpris/mprisservice.h"
#include "support/desktopmain.h"
#include "support/desktopprobe.h"
#include "support/streamservers.h"
#include "support/xvfb.h"
#include "tray/trayminimizer.h"
#include "widgets/mediaplayer.h"

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDirIterator>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

using namespace tavirel;
using namespace tavirel::test;

namespace {

constexpr int Timeout = 20000;
const char* const NoBusChildFlag = "--no-bus-child";
const QString Service = QString::fromLatin1(mpris::MprisService::BaseName);
const QString Path = QString::fromLatin1(mpris::MprisService::ObjectPath);
const QString PlayerIface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString IcyTitle = QStringLiteral("晚间新闻");

struct Client
{
    bool finished = false;
    int code = -1;
    QString out;
    QString err;
};

// Runs a client to its end while this thread's event loop runs on (the player in this process
// answers the client from here).
Client run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    Client c;
    if (!p.waitForStarted(10000))
        return c;
    c.finished = QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, Timeout);
    if (!c.finished) {
        p.kill();
        p.waitForFinished(5000);
        return c;
    }
    c.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    c.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    c.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return c;
}

Client playerctl(const QStringList& args)
{
    return run(QStringLiteral("playerctl"),
               QStringList{QStringLiteral("-p"), QStringLiteral("tavirel_radio")} + args);
}

// gdbus call on our object: `method` with its arguments in GVariant text.
Client gdbusCall(const QString& method, const QStringList& args = {})
{
    return run(QStringLiteral("gdbus"),
               QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                           QStringLiteral("--dest"), Service, QStringLiteral("--object-path"), Path,
                           QStringLiteral("--method"), method} +
                   args);
}

Client gdbusGet(const QString& iface, const QString& property)
{
    return gdbusCall(QStringLiteral("org.freedesktop.DBus.Properties.Get"), {iface, property});
}

// playerctl's answer once it is `expected` (it is asked again until then), else its last.
QString waitPlayerctl(const QStringList& args, const QString& expected)
{
    QString last;
    const bool seen = QTest::qWaitFor(
        [&] {
            last = playerctl(args).out;
            return last == expected;
        },
        Timeout);
    Q_UNUSED(seen); // the caller compares what was seen last
    return last;
}

QString metadataLine()
{
    const Client c = playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                                QStringLiteral("{{xesam:title}}|{{xesam:artist}}|{{xesam:url}}")});
    if (c.code != 0)
        qWarning("playerctl metadata: %s", qPrintable(c.err));
    return c.out;
}

QStringList entriesBelow(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(dir.size());
    out.sort();
    return out;
}

// The Player interface's PropertiesChanged, as a client on another connection gets them.
class ChangeLog : public QObject
{
    Q_OBJECT
public:
    struct Change
    {
        QVariantMap properties; // Metadata demarshalled into a QVariantMap
    };
    QList<Change> changes;
    QList<qint64> seeks; // the Seeked signals' positions

    QList<double> volumes() const
    {
        QList<double> out;
        for (const Change& c : changes)
            if (c.properties.contains(QStringLiteral("Volume")))
                out << c.properties.value(QStringLiteral("Volume")).toDouble();
        return out;
    }

    QStringList statuses() const
    {
        QStringList out;
        for (const Change& c : changes)
            if (c.properties.contains(QStringLiteral("PlaybackStatus")))
                out << c.properties.value(QStringLiteral("PlaybackStatus")).toString();
        return out;
    }
    QList<QVariantMap> metadata() const
    {
        QList<QVariantMap> out;
        for (const Change& c : changes)
            if (c.properties.contains(QStringLiteral("Metadata")))
                out << c.properties.value(QStringLiteral("Metadata")).toMap();
        return out;
    }

public Q_SLOTS:
    void onSeeked(qlonglong position) { seeks << position; }

    void onChanged(const QString& iface, const QVariantMap& changed, const QStringList&)
    {
        if (iface != PlayerIface)
            return;
        QVariantMap props = changed;
        const QVariant meta = props.value(QStringLiteral("Metadata"));
        if (meta.canConvert<QDBusArgument>()) {
            QVariantMap m = qdbus_cast<QVariantMap>(meta.value<QDBusArgument>());
            for (auto it = m.begin(); it != m.end(); ++it) {
                if (it->canConvert<QDBusArgument>()) {
                    const QDBusArgument arg = it->value<QDBusArgument>();
                    if (arg.currentType() == QDBusArgument::ArrayType)
                        *it = qdbus_cast<QStringList>(arg);
                }
            }
            props.insert(QStringLiteral("Metadata"), m);
        }
        changes << Change{props};
    }
};

QString trackIdOf(const QVariantMap& metadata)
{
    return metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
}

// The track id as playerctl prints it ('/path'), without its quotes.
QString currentTrackId()
{
    QString id = playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")}).out;
    if (id.size() >= 2 && id.startsWith(u'\'') && id.endsWith(u'\''))
        id = id.mid(1, id.size() - 2);
    return id;
}

// What the PlaybackStatus is for the player's states (as the strip shows them).
QString expectedStatus(player::State s)
{
    switch (s) {
    case player::State::Connecting:
    case player::State::Buffering:
    case player::State::Playing:
    case player::State::Reconnecting:
        return QStringLiteral("Playing");
    case player::State::Paused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

// The child started without a session bus: the program as main() runs it, with a banner
// that never leaves the machine. Once Form1 shows, it goes to the tray or taskbar (which
// asks Qt's tray code for the bus), comes back, and closes.
int runNoBusChild(int argc, char** argv)
{
    ProgramOptions options;
    options.config.advertisementAddress = QStringLiteral("about:blank");
    PcmCapture pcm;
    options.config.player.engine.pcm = pcm.tap();
    options.started = [](RadioApp& radio) {
        QPointer<MainWindow> form = radio.mainWindow();
        QTimer::singleShot(1500, form, [&radio, form] {
            radio.tray()->minimize();
            QTimer::singleShot(500, form, [&radio, form] {
                radio.raiseMainWindow();
                std::fprintf(stdout, "MEDIA SERVICE %s\n",
                             radio.mediaService()->busName().isEmpty() ? "off" : "on");
                std::fflush(stdout);
                QTimer::singleShot(500, form, [form] { form->close(); });
            });
        });
    };
    runProgram(argc, argv, options);
}

} // namespace

class TestMpris : public QObject
{
    Q_OBJECT

    ScriptServer m_icy;   // 甲台: a live stream that sends its own title
    ScriptServer m_plain; // 乙台, 丙台 and opened addresses: live, no title
    ScriptServer m_file;  // 文件台: a file of known length, which can seek
    PcmCapture m_pcm;
    Background m_trayer;
    std::optional<stations::Catalogue> m_catalogue;
    std::unique_ptr<RadioApp> m_app;
    QDBusConnection m_observer{QString()};
    ChangeLog m_log;

    MainWindow* form1() const { return m_app->mainWindow(); }
    RadioPlayer* player() const { return form1()->player(); }
    QString stripText() const
    {
        return form1()->playerView()->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
    }
    QString plainUrl(const QString& path) const
    {
        return m_plain.url(QStringLiteral("http"), path);
    }

    // Chooses a station from Form1's menu bar, as a click on it would.
    void choose(const QString& name)
    {
        QAction* action = form1()->menuBar()->findChild<QAction*>(name);
        QVERIFY2(action, qPrintable(name));
        action->trigger();
    }

    // Chooses a station and waits until it plays and its server has been asked for it.
    void chooseAndPlay(const QString& name, ScriptServer& server, const QString& path)
    {
        const qsizetype before = server.requests().count(path);
        choose(name);
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().count(path) > before, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(player()->state(), player::State::Playing, Timeout);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString mp3 = toneFile(QStringLiteral("mp3"));
        QVERIFY(!mp3.isEmpty());
        const QStringList audio{QStringLiteral("--file"), mp3, QStringLiteral("--content-type"),
                                QStringLiteral("audio/mpeg")};
        QVERIFY(m_icy.start(QStringLiteral("stream"),
                            audio + QStringList{QStringLiteral("--icy-title"), IcyTitle}));
        QVERIFY(m_plain.start(QStringLiteral("stream"), audio));
        QVERIFY(m_file.start(QStringLiteral("file"), audio));
        // Two groups, a station without an address between the first two, a caption with
        // a trailing space.
        const QString text = QStringLiteral("测试电台\tcs\n"
                                            "  甲台 \tsa\t%1\n"
                                            "  无地址台\tsx\t-\n"
                                            "  乙台\tsb\t%2\n"
                                            "其他\tqt\n"
                                            "  文件台\tsf\t%3\n"
                                            "  丙台\tsc\t%4\n")
                                 .arg(m_icy.url(QStringLiteral("http"), QStringLiteral("/a.mp3")),
                                      plainUrl(QStringLiteral("/b.mp3")),
                                      m_file.url(QStringLiteral("http"), QStringLiteral("/f.mp3")),
                                      plainUrl(QStringLiteral("/c.mp3")));
        QString error;
        m_catalogue = stations::Catalogue::parse(text, &error);
        QVERIFY2(m_catalogue, qPrintable(error));

        QVERIFY(m_trayer.start(QStringLiteral("trayer"),
                               {QStringLiteral("--edge"), QStringLiteral("top"),
                                QStringLiteral("--align"), QStringLiteral("right")}));
        QVERIFY(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, Timeout));

        m_observer =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("observer"));
        QVERIFY(m_observer.isConnected());
        QVERIFY(m_observer.connect(QString(), Path,
                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"), &m_log,
                                   SLOT(onChanged(QString, QVariantMap, QStringList))));
        QVERIFY(m_observer.connect(QString(), Path, PlayerIface, QStringLiteral("Seeked"), &m_log,
                                   SLOT(onSeeked(qlonglong))));

        MainWindowConfig config;
        config.catalogue = &*m_catalogue;
        config.advertisementAddress =
            QStringLiteral("http://127.0.0.1:%1/ad.html").arg(refusedPort());
        config.player.engine.pcm = m_pcm.tap();
        m_app = std::make_unique<RadioApp>(config);
        m_app->setChatRoomAddress(QStringLiteral("about:blank"));
        m_app->start();
        QVERIFY(m_app->mediaService());
        QTRY_COMPARE_WITH_TIMEOUT(m_app->mediaService()->busName(), Service, Timeout);
        QVERIFY(QTest::qWaitForWindowExposed(form1(), Timeout));
    }

    void cleanupTestCase()
    {
        m_app.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("observer"));
        m_trayer.stop();
    }

    // What the desktop reads of the program before anything plays.
    void beforeAnyStation()
    {
        const Client root = gdbusCall(QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
                                      {QStringLiteral("org.mpris.MediaPlayer2")});
        QVERIFY2(root.code == 0, qPrintable(root.err));
        qInfo("%s", qPrintable(root.out));
        for (const char* expected :
             {"'Identity': <'Tavirel网络收音机'>", "'DesktopEntry': <'example.tavirel.radio'>",
              "'CanRaise': <true>", "'CanQuit': <true>", "'HasTrackList': <false>",
              "'SupportedUriSchemes': <['http', 'https', 'mms', 'mmsh', 'mmst', 'mmsu', 'rtsp', "
              "'rtmp']>"})
            QVERIFY2(root.out.contains(QString::fromUtf8(expected)), expected);
        for (const char* type : {"'audio/mpeg'", "'audio/aac'", "'audio/ogg'", "'audio/x-ms-wma'",
                                 "'audio/x-mpegurl'", "'audio/x-scpls'", "'video/x-ms-asx'"})
            QVERIFY2(root.out.contains(QLatin1String(type)), type);

        QCOMPARE(playerctl({QStringLiteral("status")}).out, QStringLiteral("Stopped"));
        QCOMPARE(gdbusGet(PlayerIface, QStringLiteral("CanPlay")).out,
                 QStringLiteral("(<false>,)"));
        QCOMPARE(gdbusGet(PlayerIface, QStringLiteral("CanGoNext")).out,
                 QStringLiteral("(<true>,)"));
        QCOMPARE(gdbusGet(PlayerIface, QStringLiteral("Metadata")).out,
                 QStringLiteral("(<{'mpris:trackid': <objectpath "
                                "'/org/mpris/MediaPlayer2/TrackList/NoTrack'>}>,)"));
    }

    // A station chosen from the menu: status, metadata and volume as the desktop reads them.
    void stationFromMenu()
    {
        m_log.changes.clear();
        chooseAndPlay(QStringLiteral("sa"), m_icy, QStringLiteral("/a.mp3"));
        if (QTest::currentTestFailed())
            return;
        const QString url = m_icy.url(QStringLiteral("http"), QStringLiteral("/a.mp3"));
        QCOMPARE(waitPlayerctl({QStringLiteral("status")}, QStringLiteral("Playing")),
                 QStringLiteral("Playing"));
        // The stream's own title, with the station's caption (trimmed) as the artist.
        QTRY_COMPARE_WITH_TIMEOUT(metadataLine(), IcyTitle + u"|甲台|" + url, Timeout);
        QCOMPARE(stripText(), QStringLiteral("正在播放：") + IcyTitle);
        const Client meta = playerctl({QStringLiteral("metadata")});
        qInfo("%s", qPrintable(meta.out));
        QVERIFY(meta.out.contains(QStringLiteral("mpris:trackid")) &&
                meta.out.contains(QStringLiteral("'/example/tavirel/radio/track/")));
        QCOMPARE(playerctl({QStringLiteral("volume")}).out, QStringLiteral("0.500000"));
        const Client status = gdbusGet(PlayerIface, QStringLiteral("PlaybackStatus"));
        qInfo("%s", qPrintable(status.out));
        QCOMPARE(status.out, QStringLiteral("(<'Playing'>,)"));
        // A live stream has no position to tell and cannot seek.
        QCOMPARE(gdbusGet(PlayerIface, QStringLiteral("Position")).out,
                 QStringLiteral("(<int64 0>,)"));
        QCOMPARE(gdbusGet(PlayerIface, QStringLiteral("CanSeek")).out,
                 QStringLiteral("(<false>,)"));
        QCOMPARE(gdbusGet(PlayerIface, QStringLiteral("CanPause")).out,
                 QStringLiteral("(<true>,)"));
        // All of it was announced: the status and the metadata with the stream's title.
        QTRY_VERIFY_WITH_TIMEOUT(!m_log.metadata().isEmpty() &&
                                     m_log.metadata().last().value(QStringLiteral("xesam:title")) ==
                                         IcyTitle,
                                 Timeout);
        QVERIFY(m_log.statuses().contains(QStringLiteral("Playing")));
    }

    // Each of playerctl's commands changes what the strip shows and what the servers see.
    void commands_data()
    {
        QTest::addColumn<QString>("station");          // chosen first, from the menu
        QTest::addColumn<QList<QStringList>>("calls"); // playerctl commands, in order
        QTest::addColumn<QString>("status");           // playerctl status afterwards
        QTest::addColumn<QString>("url");              // the player's address afterwards
        QTest::addColumn<QString>("strip");            // the strip's status line afterwards
        QTest::addColumn<QString>("request");          // a new request on m_plain, or none

        const QStringList playPause{QStringLiteral("play-pause")};
        const QStringList stop{QStringLiteral("stop")};
        const QString b = plainUrl(QStringLiteral("/b.mp3"));
        const QString c = plainUrl(QStringLiteral("/c.mp3"));
        const QString a = m_icy.url(QStringLiteral("http"), QStringLiteral("/a.mp3"));
        const QString playingB = QStringLiteral("正在播放：乙台");
        const QString stopped = QStringLiteral("已停止");
        // libVLC holds an HTTP stream on its open connection: a pause, as the strip's button
        // makes it, and the same connection goes on.
        QTest::newRow("play-pause pauses") << "sb" << QList<QStringList>{playPause} << "Paused" << b
                                           << QStringLiteral("已暂停") << QString();
        QTest::newRow("play-pause twice resumes")
            << "sb" << QList<QStringList>{playPause, playPause} << "Playing" << b << playingB
            << QString();
        QTest::newRow("stop") << "sb" << QList<QStringList>{stop} << "Stopped" << b << stopped
                              << QString();
        QTest::newRow("play after stop")
            << "sb" << QList<QStringList>{stop, {QStringLiteral("play")}} << "Playing" << b
            << playingB << "/b.mp3";
        QTest::newRow("next skips the station without address")
            << "sa" << QList<QStringList>{{QStringLiteral("next")}} << "Playing" << b << playingB
            << "/b.mp3";
        QTest::newRow("next from the last wraps to the first")
            << "sc" << QList<QStringList>{{QStringLiteral("next")}} << "Playing" << a
            << QStringLiteral("正在播放：") + IcyTitle << "/a.mp3";
        QTest::newRow("previous from the first wraps to the last")
            << "sa" << QList<QStringList>{{QStringLiteral("previous")}} << "Playing" << c
            << QStringLiteral("正在播放：丙台") << "/c.mp3";
        QTest::newRow("previous across groups")
            << "sf" << QList<QStringList>{{QStringLiteral("previous")}} << "Playing" << b
            << playingB << "/b.mp3";
        const QString d = plainUrl(QStringLiteral("/opened.mp3?x=1"));
        QTest::newRow("open") << "sa" << QList<QStringList>{{QStringLiteral("open"), d}}
                              << "Playing" << d << QStringLiteral("正在播放") << "/opened.mp3?x=1";
    }

    void commands()
    {
        QFETCH(QString, station);
        QFETCH(QList<QStringList>, calls);
        QFETCH(QString, status);
        QFETCH(QString, url);
        QFETCH(QString, strip);
        QFETCH(QString, request);

        const std::map<QString, std::pair<ScriptServer*, QString>> servers{
            {QStringLiteral("sa"), {&m_icy, QStringLiteral("/a.mp3")}},
            {QStringLiteral("sb"), {&m_plain, QStringLiteral("/b.mp3")}},
            {QStringLiteral("sc"), {&m_plain, QStringLiteral("/c.mp3")}},
            {QStringLiteral("sf"), {&m_file, QStringLiteral("/f.mp3")}}};
        const auto& [server, path] = servers.at(station);
        chooseAndPlay(station, *server, path);
        if (QTest::currentTestFailed())
            return;
        // Request paths are told apart across the servers.
        auto requestsFor = [this](const QString& target) {
            return m_plain.requests().count(target) + m_icy.requests().count(target);
        };
        const qsizetype before = request.isEmpty() ? 0 : requestsFor(request);
        const qsizetype plainBefore = m_plain.requests().size();
        const qsizetype icyBefore = m_icy.requests().size();
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const QString statusBefore = playerctl({QStringLiteral("status")}).out;
            const Client c = playerctl(calls[i]);
            QVERIFY2(c.finished && c.code == 0, qPrintable(calls[i].join(u' ') + u": " + c.err));
            // Each command shows before the next one is given.
            if (i + 1 < calls.size())
                QTRY_VERIFY_WITH_TIMEOUT(playerctl({QStringLiteral("status")}).out != statusBefore,
                                         Timeout);
        }
        QCOMPARE(waitPlayerctl({QStringLiteral("status")}, status), status);
        QTRY_COMPARE_WITH_TIMEOUT(stripText(), strip, Timeout);
        QCOMPARE(player()->url(), url);
        if (!request.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(requestsFor(request) > before, Timeout);
        } else {
            // Nothing new was asked of any server.
            QCOMPARE(m_plain.requests().size(), plainBefore);
            QCOMPARE(m_icy.requests().size(), icyBefore);
        }
        QCOMPARE(playerctl({QStringLiteral("status")}).out, expectedStatus(player()->state()));
    }

    // Open URI takes what 打开地址… takes: anything else is answered with an error and leaves
    // what plays alone.
    void openRefusesWhatIsNoAddress_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("error");
        QTest::newRow("file") << "file:///etc/passwd"
                              << "NotSupported";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "NotSupported";
        QTest::newRow("no host") << "http://"
                                 << "InvalidArgs";
        QTest::newRow("bad port") << "http://127.0.0.1:99999999/x"
                                  << "InvalidArgs";
    }

    void openRefusesWhatIsNoAddress()
    {
        QFETCH(QString, uri);
        QFETCH(QString, error);
        chooseAndPlay(QStringLiteral("sb"), m_plain, QStringLiteral("/b.mp3"));
        if (QTest::currentTestFailed())
            return;
        const QString before = player()->url();
        const qsizetype requests = m_plain.requests().size();
        const Client c = gdbusCall(PlayerIface + QStringLiteral(".OpenUri"), {u'\'' + uri + u'\''});
        QVERIFY(c.finished);
        QVERIFY2(c.code != 0 && c.err.contains(error),
                 qPrintable(QString::number(c.code) + u' ' + c.out + u' ' + c.err));
        QCOMPARE(player()->url(), before);
        QCOMPARE(player()->state(), player::State::Playing);
        QCOMPARE(m_plain.requests().size(), requests);
    }

    // The volume both ways: playerctl sets the strip's slider, the slider shows in playerctl.
    void volume()
    {
        auto* slider = form1()->playerView()->findChild<QSlider*>(QStringLiteral("volumeSlider"));
        QVERIFY(slider);
        m_log.changes.clear();
        const Client set = playerctl({QStringLiteral("volume"), QStringLiteral("0.3")});
        QVERIFY2(set.code == 0, qPrintable(set.err));
        QTRY_COMPARE_WITH_TIMEOUT(slider->value(), 30, Timeout);
        QCOMPARE(player()->volume(), 30);
        QCOMPARE(playerctl({QStringLiteral("volume")}).out, QStringLiteral("0.300000"));
        slider->setValue(70);
        QCOMPARE(player()->volume(), 70);
        QCOMPARE(playerctl({QStringLiteral("volume")}).out, QStringLiteral("0.700000"));
        // Out of range is clamped, as the slider would be.
        QVERIFY(playerctl({QStringLiteral("volume"), QStringLiteral("1.5")}).code == 0);
        QTRY_COMPARE_WITH_TIMEOUT(slider->value(), 100, Timeout);
        // Each change was announced, whichever side made it.
        QTRY_COMPARE_WITH_TIMEOUT(m_log.volumes(), (QList<double>{0.3, 0.7, 1.0}), Timeout);
        slider->setValue(50);
    }

    // Every status change and every station put is announced, in order, even when stations
    // are switched faster than they can start; no metadata ever mixes two stations.
    void signalsOnEveryChange()
    {
        QStringList shown; // what the strip went through, as PlaybackStatus
        QObject scope;     // ends the watch below when this function returns
        connect(player(), &RadioPlayer::statusChanged, &scope, [&shown](player::State s) {
            const QString status = expectedStatus(s);
            if (shown.isEmpty() || shown.last() != status)
                shown << status;
        });
        QSignalSpy puts(player(), &RadioPlayer::stationChanged);
        chooseAndPlay(QStringLiteral("sa"), m_icy, QStringLiteral("/a.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(metadataLine().section(u'|', 0, 0), IcyTitle, Timeout);
        player()->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!m_log.statuses().isEmpty() &&
                                     m_log.statuses().last() == QLatin1String("Stopped"),
                                 Timeout);
        m_log.changes.clear();
        shown.clear();
        shown << QStringLiteral("Stopped");
        puts.clear();
        // Three stations in one go, then the last one plays.
        choose(QStringLiteral("sa"));
        choose(QStringLiteral("sb"));
        choose(QStringLiteral("sc"));
        QTRY_COMPARE_WITH_TIMEOUT(stripText(), QStringLiteral("正在播放：丙台"), Timeout);
        player()->stop();
        QTRY_COMPARE_WITH_TIMEOUT(stripText(), QStringLiteral("已停止"), Timeout);
        scope.disconnect();
        player()->disconnect(&scope);
        QCOMPARE(puts.size(), 3);

        // The status went Stopped -> Playing -> Stopped, and each change was announced once.
        QTRY_COMPARE_WITH_TIMEOUT(
            QStringList(QStringList{QStringLiteral("Stopped")} + m_log.statuses()), shown, Timeout);
        QCOMPARE(shown, (QStringList{QStringLiteral("Stopped"), QStringLiteral("Playing"),
                                     QStringLiteral("Stopped")}));
        // One announcement per station put, in order, each with a track id of its own; the
        // first still carries nothing of the stream that played before it.
        const QList<QVariantMap> metas = m_log.metadata();
        QStringList titles;
        QSet<QString> ids;
        const QMap<QString, QString> captionOf{
            {m_icy.url(QStringLiteral("http"), QStringLiteral("/a.mp3")), QStringLiteral("甲台")},
            {plainUrl(QStringLiteral("/b.mp3")), QStringLiteral("乙台")},
            {plainUrl(QStringLiteral("/c.mp3")), QStringLiteral("丙台")}};
        for (const QVariantMap& m : metas) {
            const QString url = m.value(QStringLiteral("xesam:url")).toString();
            const QString title = m.value(QStringLiteral("xesam:title")).toString();
            const QStringList artist = m.value(QStringLiteral("xesam:artist")).toStringList();
            QVERIFY2(captionOf.contains(url), qPrintable(url));
            // The title is the station's caption, or the stream's own title under its caption.
            if (artist.isEmpty())
                QCOMPARE(title, captionOf.value(url));
            else
                QVERIFY(title == IcyTitle && artist == QStringList{captionOf.value(url)});
            ids.insert(trackIdOf(m));
            if (titles.isEmpty() || titles.last() != captionOf.value(url))
                titles << captionOf.value(url);
        }
        QCOMPARE(titles, (QStringList{QStringLiteral("甲台"), QStringLiteral("乙台"),
                                      QStringLiteral("丙台")}));
        QCOMPARE(ids.size(), metas.size());
        QCOMPARE(metas.first().value(QStringLiteral("xesam:title")).toString(),
                 QStringLiteral("甲台"));
        // What was announced last is what a client reads now.
        QCOMPARE(currentTrackId(), trackIdOf(metas.last()));
    }

    // A stream that can seek: its position, length, Seek and SetPosition, and a real pause.
    void seekableStream()
    {
        chooseAndPlay(QStringLiteral("sf"), m_file, QStringLiteral("/f.mp3"));
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(gdbusGet(PlayerIface, QStringLiteral("CanSeek")).out,
                                  QStringLiteral("(<true>,)"), Timeout);
        bool ok = false;
        const qint64 length =
            playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:length")})
                .out.toLongLong(&ok);
        QVERIFY(ok);
        QVERIFY2(length > 55'000'000 && length < 65'000'000, qPrintable(QString::number(length)));
        QTRY_VERIFY_WITH_TIMEOUT(playerctl({QStringLiteral("position")}).out.toDouble() > 0.5,
                                 Timeout);

        m_log.seeks.clear();
        const QString track = currentTrackId();
        QVERIFY(track.startsWith(QStringLiteral("/example/tavirel/radio/track/")));
        const Client set =
            gdbusCall(PlayerIface + QStringLiteral(".SetPosition"),
                      {QStringLiteral("objectpath '%1'").arg(track), QStringLiteral("30000000")});
        QVERIFY2(set.code == 0, qPrintable(set.err));
        QTRY_COMPARE_WITH_TIMEOUT(m_log.seeks.size(), 1, Timeout);
        QCOMPARE(m_log.seeks.first(), qint64(30'000'000));
        QTRY_VERIFY_WITH_TIMEOUT(playerctl({QStringLiteral("position")}).out.toDouble() > 29,
                                 Timeout);
        // A position for another track is not ours to take.
        QVERIFY(gdbusCall(PlayerIface + QStringLiteral(".SetPosition"),
                          {QStringLiteral("objectpath '/example/tavirel/radio/track/0'"),
                           QStringLiteral("1000000")})
                    .code == 0);
        // Seek by an offset, back.
        QVERIFY(playerctl({QStringLiteral("position"), QStringLiteral("10-")}).code == 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_log.seeks.size(), 2, Timeout);
        QVERIFY2(m_log.seeks.last() > 15'000'000 && m_log.seeks.last() < 28'000'000,
                 qPrintable(QString::number(m_log.seeks.last())));
        // The engine gets there in its own time.
        QTRY_VERIFY_WITH_TIMEOUT(playerctl({QStringLiteral("position")}).out.toDouble() < 28,
                                 Timeout);
        const double now = playerctl({QStringLiteral("position")}).out.toDouble();
        QVERIFY2(now > 15 && now < 28, qPrintable(QString::number(now)));

        // This stream holds its place when paused.
        QVERIFY(playerctl({QStringLiteral("pause")}).code == 0);
        QCOMPARE(waitPlayerctl({QStringLiteral("status")}, QStringLiteral("Paused")),
                 QStringLiteral("Paused"));
        QTRY_COMPARE_WITH_TIMEOUT(stripText(), QStringLiteral("已暂停"), Timeout);
        QCOMPARE(gdbusGet(PlayerIface, QStringLiteral("CanPlay")).out, QStringLiteral("(<true>,)"));
    }

    // Paused, and then hidden in the tray: still on the bus and answering.
    void onTheBusWhilePausedAndInTray()
    {
        QCOMPARE(player()->state(), player::State::Paused);
        QVERIFY(run(QStringLiteral("playerctl"), {QStringLiteral("-l")})
                    .out.split(u'\n')
                    .contains(QStringLiteral("tavirel_radio")));
        choose(QStringLiteral("zxh"));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->tray()->isInTray(), Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(!form1()->isVisible(), Timeout);
        QVERIFY(run(QStringLiteral("playerctl"), {QStringLiteral("-l")})
                    .out.split(u'\n')
                    .contains(QStringLiteral("tavirel_radio")));
        QCOMPARE(playerctl({QStringLiteral("status")}).out, QStringLiteral("Paused"));
        // Commands still work from the tray.
        QVERIFY(playerctl({QStringLiteral("play")}).code == 0);
        QCOMPARE(waitPlayerctl({QStringLiteral("status")}, QStringLiteral("Playing")),
                 QStringLiteral("Playing"));
        QVERIFY(m_app->tray()->isInTray());
    }

    // Raise brings Form1 back out of the tray as the icon's own activation does.
    void raiseFromTray()
    {
        QVERIFY(m_app->tray()->isInTray());
        const QRect before = form1()->geometry();
        QSignalSpy restored(m_app->tray(), &TrayMinimizer::restored);
        const Client raise = gdbusCall(QStringLiteral("org.mpris.MediaPlayer2.Raise"));
        QVERIFY2(raise.code == 0, qPrintable(raise.err));
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(form1()->isVisible(), Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(mapState(form1()->winId()), QStringLiteral("IsViewable"),
                                  Timeout);
        QVERIFY(!m_app->tray()->isInTray());
        QVERIFY(!m_app->tray()->trayIcon());
        QCOMPARE(form1()->geometry(), before);
        // Raise with Form1 already shown changes nothing and leaves no icon.
        QVERIFY(gdbusCall(QStringLiteral("org.mpris.MediaPlayer2.Raise")).code == 0);
        QVERIFY(form1()->isVisible() && !m_app->tray()->isInTray());
    }

    // The keyboard's media keys on Form1 give the same commands.
    void mediaKeys_data()
    {
        QTest::addColumn<QString>("station");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("state");
        const QString a = m_icy.url(QStringLiteral("http"), QStringLiteral("/a.mp3"));
        const QString b = plainUrl(QStringLiteral("/b.mp3"));
        const QString c = plainUrl(QStringLiteral("/c.mp3"));
        const int playing = int(player::State::Playing);
        const int stopped = int(player::State::Stopped);
        const int paused = int(player::State::Paused);
        QTest::newRow("next") << "sa" << QList<int>{Qt::Key_MediaNext} << b << playing;
        QTest::newRow("previous") << "sa" << QList<int>{Qt::Key_MediaPrevious} << c << playing;
        QTest::newRow("stop") << "sb" << QList<int>{Qt::Key_MediaStop} << b << stopped;
        QTest::newRow("toggle pauses")
            << "sb" << QList<int>{Qt::Key_MediaTogglePlayPause} << b << paused;
        QTest::newRow("pause") << "sb" << QList<int>{Qt::Key_MediaPause} << b << paused;
        QTest::newRow("play after stop")
            << "sb" << QList<int>{Qt::Key_MediaStop, Qt::Key_MediaPlay} << b << playing;
        QTest::newRow("toggle twice resumes")
            << "sb" << QList<int>{Qt::Key_MediaTogglePlayPause, Qt::Key_MediaTogglePlayPause} << b
            << playing;
        QTest::newRow("play resumes a pause")
            << "sb" << QList<int>{Qt::Key_MediaPause, Qt::Key_MediaPlay} << b << playing;
    }

    void mediaKeys()
    {
        QFETCH(QString, station);
        QFETCH(QList<int>, keys);
        QFETCH(QString, url);
        QFETCH(int, state);
        form1()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form1(), Timeout));
        chooseAndPlay(station, station == QLatin1String("sa") ? m_icy : m_plain,
                      station == QLatin1String("sa") ? QStringLiteral("/a.mp3")
                                                     : QStringLiteral("/b.mp3"));
        if (QTest::currentTestFailed())
            return;
        const qsizetype before = m_plain.requests().size();
        // As the X server delivers them: no text. (QTest's keyClick() knows only keys that
        // have one.)
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const player::State was = player()->state();
            const auto key = Qt::Key(keys[i]);
            QTest::sendKeyEvent(QTest::Press, form1(), key, QString(), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, form1(), key, QString(), Qt::NoModifier);
            // The engine takes a pause in its own time: each key shows before the next.
            if (i + 1 < keys.size())
                QTRY_VERIFY_WITH_TIMEOUT(player()->state() != was, Timeout);
        }
        QCOMPARE(player()->url(), url);
        QTRY_COMPARE_WITH_TIMEOUT(int(player()->state()), state, Timeout);
        // A new connection for a station put or started again; a pause and its resume
        // keep the one they have.
        const bool reconnects =
            keys.contains(Qt::Key_MediaNext) || keys.contains(Qt::Key_MediaPrevious) ||
            (keys.contains(Qt::Key_MediaStop) && state == int(player::State::Playing));
        if (reconnects)
            QTRY_VERIFY_WITH_TIMEOUT(m_plain.requests().size() > before, Timeout);
        else
            QCOMPARE(m_plain.requests().size(), before);
        QCOMPARE(playerctl({QStringLiteral("status")}).out, expectedStatus(player::State(state)));
    }

    // Quit with the chat room open: every window closes and the program ends by its rule;
    // its name leaves the bus.
    void quitClosesEveryWindow()
    {
        choose(QStringLiteral("tavirelchat"));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->chatRoomWindow() && m_app->chatRoomWindow()->isVisible(),
                                 Timeout);
        QPointer<QWidget> chat = m_app->chatRoomWindow();
        QPointer<MainWindow> form = form1();
        QSignalSpy finished(m_app.get(), &RadioApp::finished);
        const Client quit = gdbusCall(QStringLiteral("org.mpris.MediaPlayer2.Quit"));
        QVERIFY2(quit.code == 0, qPrintable(quit.err));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, Timeout);
        QVERIFY(!chat);
        QVERIFY(!form);
        QCOMPARE(m_app->lifetime().loadedCount(), 0);
        // What the program's main does next; the name goes with the service.
        m_app.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!run(QStringLiteral("playerctl"), {QStringLiteral("-l")})
                                      .out.split(u'\n')
                                      .contains(QStringLiteral("tavirel_radio")),
                                 Timeout);
    }

    // Started where there is no session bus at all: the program runs as ever, says once that
    // its media controls are off, starts no bus and writes nothing below its home.
    void withoutSessionBus()
    {
        QTemporaryDir home;
        QTemporaryDir runtime;
        QVERIFY(home.isValid() && runtime.isValid());
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(entriesBelow(home.path()), QStringList());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + u"/.config");
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + u"/.cache");
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + u"/.local/share");
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + u"/.local/state");
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(NoBusChildFlag)});
        QVERIFY(child.waitForStarted(10000));
        const bool ended =
            QTest::qWaitFor([&child] { return child.state() == QProcess::NotRunning; }, 60000);
        if (!ended) {
            child.kill();
            child.waitForFinished(10000);
        }
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(out + err));
        QVERIFY2(out.contains(QStringLiteral("MEDIA SERVICE off")), qPrintable(out + err));
        const QStringList notes =
            err.split(u'\n').filter(QStringLiteral("media controls (MPRIS) are off"));
        QCOMPARE(notes.size(), 1);
        qInfo("%s", qPrintable(notes.first()));
        QVERIFY2(!err.contains(QStringLiteral("session bus as")), qPrintable(err));
        QCOMPARE(entriesBelow(home.path()), QStringList());
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], NoBusChildFlag) == 0) {
        // The display is the parent's; no bus is named, as on a bare X session.
        qputenv("QT_QPA_PLATFORM", "xcb");
        return runNoBusChild(argc, argv);
    }
    // Always a bus of our own, whatever the environment names: the test puts a player on it
    // and drives it from outside.
    return runDesktopTest(argc, argv,
                          {.prepareProcess = tavirel::prepareProcess,
                           .configureApplication = tavirel::configureApplication},
                          TAVIREL_QTEST_RUN(TestMpris));
}

#include "tst_mpris.moc"
