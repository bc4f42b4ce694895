// The playback policy on the real player: playlists, dead first references, silent
// servers and dropped streams, played through libVLC from servers on 127.0.0.1, with the
// tone checked in the PCM the player decodes.

#include "player/radioplayer.h"
#include "support/httpserver.h"
#include "support/streamservers.h"
#include "widgets/mediaplayer.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTest>
#include <chrono>
#include <memory>

using namespace tavirel;
using namespace std::chrono_literals;
using tavirel::test::HttpAnswer;
using State = PlaybackController::State;

namespace {

QByteArray asxEntry(const QStringList& refs)
{
    QByteArray out = "<ASX version=\"3.0\"><Entry>";
    for (const QString& ref : refs)
        out += "<Ref href=\"" + ref.toUtf8() + "\"/>";
    return out + "</Entry></ASX>";
}

PlaybackTimings timings()
{
    PlaybackTimings t;
    t.connectTimeout = 4s;
    t.bufferingTimeout = 10s;
    t.reconnectFirstDelay = 500ms;
    t.reconnectMaxDelay = 2s;
    return t;
}

ResolverLimits limits()
{
    ResolverLimits l;
    l.connectTimeout = 3s;
    l.readTimeout = 2s;
    return l;
}

} // namespace

class TestPlayerPolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void playlistsPlay_data();
    void playlistsPlay();
    void silentServerGivesWayToTheNext();
    void droppedStreamReconnects();
    void stationThatCutsEveryFewSecondsIsBackEachTime();
    void stallInTheStreamIsRidden();
    void stopButtonEndsRetries();
    void stopButtonWhileWaitingToReconnect();
    void mmsReachesAnHttpOnlyServerQuickly();
    void stripShowsWhatThePolicyDoes();

private:
    // The player as Form1 builds it: the player object and its strip.
    struct Rig
    {
        test::PcmCapture pcm;
        std::unique_ptr<RadioPlayer> player;
        std::unique_ptr<MediaPlayer> view;
    };
    std::unique_ptr<Rig> makeRig(ResolverLimits l = limits(), PlaybackTimings t = timings());

    test::HttpServer m_lists;
    std::unique_ptr<test::ScriptServer> m_mp3;
    std::unique_ptr<test::MmshServer> m_mmsh;
    QString m_mp3File;
};

std::unique_ptr<TestPlayerPolicy::Rig> TestPlayerPolicy::makeRig(ResolverLimits l,
                                                                 PlaybackTimings t)
{
    auto rig = std::make_unique<Rig>();
    RadioPlayerOptions o;
    o.engine.pcm = rig->pcm.tap();
    o.timings = t;
    o.limits = l;
    rig->player = std::make_unique<RadioPlayer>(o);
    rig->view = std::make_unique<MediaPlayer>(rig->player.get());
    rig->view->resize(302, 335);
    rig->view->setStripInsets(QMargins(0, 0, 1, 2));
    return rig;
}

void TestPlayerPolicy::initTestCase()
{
    m_mp3File = test::toneFile(QStringLiteral("mp3"));
    const QString wma = test::toneFile(QStringLiteral("wma"));
    QVERIFY(!m_mp3File.isEmpty() && !wma.isEmpty());
    m_mp3 = std::make_unique<test::ScriptServer>();
    QVERIFY(m_mp3->start(QStringLiteral("stream"),
                         {QStringLiteral("--file"), m_mp3File, QStringLiteral("--content-type"),
                          QStringLiteral("audio/mpeg")}));
    m_mmsh = std::make_unique<test::MmshServer>();
    QVERIFY2(m_mmsh->start(wma), qPrintable(m_mmsh->error()));

    QVERIFY(m_lists.listen());
    const QString mp3 = m_mp3->url(QStringLiteral("http"), QStringLiteral("/live.mp3"));
    const QString dead = QStringLiteral("http://127.0.0.1:%1/dead").arg(test::refusedPort());
    const QString deadMms = QStringLiteral("mms://127.0.0.1:%1/dead").arg(test::refusedPort());
    m_lists.route("/station.asx", HttpAnswer::fixed("video/x-ms-asf", asxEntry({dead, mp3})));
    m_lists.route("/mmsfirst.asx", HttpAnswer::fixed("video/x-ms-asf", asxEntry({deadMms, mp3})));
    m_lists.route("/play.php", HttpAnswer::fixed("video/x-ms-asf", asxEntry({mp3})));
    {
        QStringEncoder gb("GB18030");
        const QByteArray body = gb.encode(
            QStringLiteral("<asx version=\"3.0\"><title>交通广播</title><entry><title>北京</title>"
                           "<ref href=\"%1\"/></entry></asx>")
                .arg(mp3));
        m_lists.route("/gb.asx", HttpAnswer::fixed("text/html", body));
    }
    m_lists.route("/ref.asf",
                  HttpAnswer::fixed("video/x-ms-asf", "[Reference]\r\nRef1=" + dead.toUtf8() +
                                                          "\r\nRef2=" + mp3.toUtf8() + "\r\n"));
    m_lists.route("/list.pls",
                  HttpAnswer::fixed("audio/x-scpls",
                                    "[playlist]\nNumberOfEntries=1\nFile1=" + mp3.toUtf8() + "\n"));
    m_lists.route("/list.m3u", HttpAnswer::fixed("audio/x-mpegurl", "#EXTM3U\n" + mp3.toUtf8()));
    m_lists.route("/loop.asx",
                  HttpAnswer::fixed("video/x-ms-asf", asxEntry({m_lists.url("/loop.asx")})));
    m_lists.route("/slow.asx", HttpAnswer::silent());
    m_lists.route("/nested.asx",
                  HttpAnswer::fixed("video/x-ms-asf", asxEntry({m_lists.url("/list.pls")})));
}

void TestPlayerPolicy::playlistsPlay_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("asx, first reference dead") << "/station.asx";
    QTest::newRow("asx, dead mms first") << "/mmsfirst.asx";
    QTest::newRow("php answering asx") << "/play.php?id=1";
    QTest::newRow("gb2312 asx served as text/html") << "/gb.asx";
    QTest::newRow("reference file, first dead") << "/ref.asf";
    QTest::newRow("pls") << "/list.pls";
    QTest::newRow("m3u") << "/list.m3u";
    QTest::newRow("nested") << "/nested.asx";
}

void TestPlayerPolicy::playlistsPlay()
{
    QFETCH(QString, path);
    auto rig = makeRig();
    QElapsedTimer clock;
    clock.start();
    rig->player->setUrl(m_lists.url(path));
    QVERIFY2(rig->pcm.waitForTone(440, 30000), qPrintable(rig->player->controller().statusText()));
    qInfo("%s: tone after %lld ms", qPrintable(path), clock.elapsed());
    QTRY_COMPARE_WITH_TIMEOUT(rig->player->controller().state(), State::Playing, 5000);
    QCOMPARE(rig->player->url(), m_lists.url(path)); // the put address, as given
}

void TestPlayerPolicy::silentServerGivesWayToTheNext()
{
    // MMS over TCP to a server that accepts and says nothing (our playlist server waits
    // for an HTTP request head that never comes): libVLC alone would wait 100 s; the
    // connect watchdog moves on to the next reference.
    const QString mp3 = m_mp3->url(QStringLiteral("http"), QStringLiteral("/after-silent.mp3"));
    m_lists.route(
        "/silentfirst.asx",
        HttpAnswer::fixed(
            "video/x-ms-asf",
            asxEntry({QStringLiteral("mmst://127.0.0.1:%1/x").arg(m_lists.port()), mp3})));
    QStringList shown; // outlives the player, which may still report while it goes
    auto rig = makeRig();
    QSignalSpy starts(&rig->player->controller(), &PlaybackController::startEngine);
    connect(rig->player.get(), &RadioPlayer::statusChanged, rig->player.get(),
            [&shown](player::State, const QString& text) { shown << text; });
    QElapsedTimer clock;
    clock.start();
    rig->player->setUrl(m_lists.url("/silentfirst.asx"));
    QVERIFY(rig->pcm.waitForTone(440, 40000));
    qInfo("tone after %lld ms (connect watchdog 4000 ms)", clock.elapsed());
    // The first attempt was given up by the watchdog (a coarse timer: up to 5 % early).
    QVERIFY(clock.elapsed() >= 3800);
    QVERIFY(starts[0][1].toString().startsWith(u"mmst://"));
    QCOMPARE(starts.size(), 2);
    QCOMPARE(starts[1][1].toString(), mp3);
    // The strip says the next address is tried; a failure is only told when it is final.
    QVERIFY2(shown.contains(QStringLiteral("正在尝试下一个地址…")), qPrintable(shown.join(u" / ")));
    QVERIFY2(shown.filter(QStringLiteral("无法播放")).isEmpty(), qPrintable(shown.join(u" / ")));
}

void TestPlayerPolicy::droppedStreamReconnects()
{
    // A stream server of our own that we can take away and bring back on the same port.
    auto server = std::make_unique<test::ScriptServer>();
    QVERIFY(server->start(QStringLiteral("stream"),
                          {QStringLiteral("--file"), m_mp3File, QStringLiteral("--content-type"),
                           QStringLiteral("audio/mpeg")}));
    const quint16 port = server->port();
    const QString url = server->url(QStringLiteral("http"), QStringLiteral("/drop.mp3"));

    QStringList texts; // outlives the player, which may still report while it goes
    auto rig = makeRig();
    const PlaybackController& c = rig->player->controller();
    connect(&c, &PlaybackController::statusChanged, &c,
            [&texts](const player::Status& s) { texts << player::statusText(s); });
    QStringList strip; // what the listener sees
    connect(rig->player.get(), &RadioPlayer::statusChanged, &c,
            [&strip](auto, const QString& t) { strip << t; });
    rig->player->setUrl(url);
    QVERIFY(rig->pcm.waitForTone(440, 30000));

    server.reset(); // the station goes away
    QTRY_VERIFY_WITH_TIMEOUT(
        c.state() == State::WaitingToReconnect || c.state() == State::Resolving, 30000);
    server = std::make_unique<test::ScriptServer>();
    QVERIFY(server->start(QStringLiteral("stream"),
                          {QStringLiteral("--file"), m_mp3File, QStringLiteral("--content-type"),
                           QStringLiteral("audio/mpeg")},
                          QStringLiteral("127.0.0.1"), port));
    rig->pcm.reset();
    QVERIFY(rig->pcm.waitForTone(440, 40000));
    QTRY_COMPARE_WITH_TIMEOUT(c.state(), State::Playing, 5000);
    qInfo() << "status texts:" << texts;
    QVERIFY(texts.contains(QStringLiteral("正在重新连接（1 秒后）…")));
    QVERIFY(texts.contains(QStringLiteral("正在重新连接…")));
    qInfo() << "strip texts:" << strip;
    QVERIFY(strip.contains(QStringLiteral("正在重新连接（1 秒后）…")));
    QVERIFY(strip.contains(QStringLiteral("正在重新连接…")));
    QVERIFY(rig->player->statusText().startsWith(QStringLiteral("正在播放")));
}

void TestPlayerPolicy::stationThatCutsEveryFewSecondsIsBackEachTime()
{
    // A station that cuts every listener off every 4 s and then refuses connections for
    // 1 s, with the listener's reconnect waits (1 s, doubling, at most 30 s). Each stream
    // plays for longer than playedAfter, so each loss is tried again at once; that try is
    // refused, the next follows a second later, when the server is back. Waits that grew
    // with every lost stream instead would keep the listener waiting 3 s past the server's
    // return at the third cut, and longer after that.
    test::ScriptServer server;
    QVERIFY(
        server.start(QStringLiteral("stream"),
                     {QStringLiteral("--file"), m_mp3File, QStringLiteral("--content-type"),
                      QStringLiteral("audio/mpeg"), QStringLiteral("--cut-every"),
                      QStringLiteral("4"), QStringLiteral("--refuse-for"), QStringLiteral("1")}));
    PlaybackTimings t = timings();
    t.reconnectFirstDelay = PlaybackTimings{}.reconnectFirstDelay;
    t.reconnectMaxDelay = PlaybackTimings{}.reconnectMaxDelay;
    QList<qint64> waits; // outlives the player, which may still report while it goes
    auto rig = makeRig(limits(), t);
    const PlaybackController& c = rig->player->controller();
    connect(&c, &PlaybackController::reconnectScheduled, &c,
            [&waits](int, std::chrono::milliseconds delay) { waits << delay.count(); });
    rig->player->setUrl(server.url(QStringLiteral("http"), QStringLiteral("/cuts.mp3")));
    QVERIFY(rig->pcm.waitForTone(440, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(c.state(), State::Playing, 5000);

    using Clock = std::chrono::steady_clock;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    constexpr int Cuts = 3;
    for (int cut = 0; cut < Cuts; ++cut) {
        const quint64 playing = c.currentAttempt();
        QTRY_VERIFY_WITH_TIMEOUT(c.currentAttempt() != playing, 15000); // the stream is lost
        const Clock::time_point lost = Clock::now();
        rig->pcm.reset(); // from here on, only a new attempt's sound counts
        QTRY_VERIFY_WITH_TIMEOUT(server.cuts().size() > cut, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(server.returns().size() > cut, 10000);
        const Clock::time_point cutAt = server.cuts().at(cut);
        const Clock::time_point backAt = server.returns().at(cut);

        QDeadlineTimer deadline(30000);
        while (!(c.state() == State::Playing && rig->pcm.rms() > 500 &&
                 rig->pcm.toneShare(440) > 0.5) &&
               !deadline.hasExpired())
            QTest::qWait(20);
        const Clock::time_point toneAt = Clock::now();
        QVERIFY2(!deadline.hasExpired(), qPrintable(c.statusText()));
        const qint64 noticed = duration_cast<milliseconds>(lost - cutAt).count();
        const qint64 recovered = duration_cast<milliseconds>(toneAt - backAt).count();
        qInfo("cut %d: loss noticed %lld ms after the cut, tone back %lld ms after the server",
              cut + 1, noticed, recovered);
        QVERIFY2(toneAt > backAt, "the tone came back before the server did");
        QVERIFY2(recovered <= 2000, qPrintable(QStringLiteral("cut %1: tone back %2 ms after "
                                                              "the server returned")
                                                   .arg(cut + 1)
                                                   .arg(recovered)));
    }
    qInfo() << "reconnect waits chosen (ms):" << waits;
}

void TestPlayerPolicy::stallInTheStreamIsRidden()
{
    // The source goes quiet for 2.5 s after 4 s, longer than the 1 s burst plus the
    // player's network cache: the engine runs dry and rebuffers. Once sound comes back,
    // that is the same connection playing on: no reconnect, and no stall watchdog firing
    // later on a stream that plays.
    test::ScriptServer server;
    QVERIFY(
        server.start(QStringLiteral("stream"),
                     {QStringLiteral("--file"), m_mp3File, QStringLiteral("--content-type"),
                      QStringLiteral("audio/mpeg"), QStringLiteral("--stall-after"),
                      QStringLiteral("4"), QStringLiteral("--stall-for"), QStringLiteral("2.5")}));
    // A buffering watchdog of 4 s: longer than the stall, so only a watchdog left running
    // after the sound came back can fire, and it would within the wait below.
    PlaybackTimings t = timings();
    t.bufferingTimeout = 4s;
    auto rig = makeRig(limits(), t);
    const PlaybackController& c = rig->player->controller();
    QList<State> states;
    connect(&c, &PlaybackController::stateChanged, &c, [&states](State s) { states << s; });
    QSignalSpy lost(&c, &PlaybackController::reconnectScheduled);
    rig->player->setUrl(server.url(QStringLiteral("http"), QStringLiteral("/stall.mp3")));
    QVERIFY(rig->pcm.waitForTone(440, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(c.state(), State::Playing, 5000);
    // One request: the look at the address goes on to carry the stream.
    const qsizetype requests = server.requests().size();
    QCOMPARE(requests, 1);
    states.clear(); // from here on: the stall, not the buffering at the start

    // Through the stall and back.
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(State::Buffering) &&
                                 states.indexOf(State::Buffering) <
                                     states.lastIndexOf(State::Playing),
                             20000);
    const qint64 frames = rig->pcm.frames();
    QTRY_VERIFY_WITH_TIMEOUT(rig->pcm.frames() > frames + 44100, 10000);
    QVERIFY(rig->player->statusText().startsWith(QStringLiteral("正在播放")));

    // Past the buffering watchdog: still the first connection, still playing.
    QTest::qWait(5000);
    QCOMPARE(c.state(), State::Playing);
    QCOMPARE(lost.size(), 0);
    QCOMPARE(server.requests().size(), requests);
    const qint64 later = rig->pcm.frames();
    QTRY_VERIFY_WITH_TIMEOUT(rig->pcm.frames() > later + 22050, 5000);
}

void TestPlayerPolicy::stopButtonEndsRetries()
{
    auto rig = makeRig();
    const PlaybackController& c = rig->player->controller();
    rig->player->setUrl(m_lists.url("/station.asx"));
    QVERIFY(rig->pcm.waitForTone(440, 30000));
    QSignalSpy starts(&c, &PlaybackController::startEngine);
    rig->player->stop(); // the strip's Stop button
    QTRY_COMPARE(c.state(), State::Stopped);
    QTest::qWait(3000); // longer than the first reconnect delay
    QCOMPARE(starts.size(), 0);
    rig->player->play(); // Play after Stop starts the station again
    QVERIFY(starts.wait(10000));
    rig->pcm.reset();
    QVERIFY(rig->pcm.waitForTone(440, 30000));
}

void TestPlayerPolicy::stopButtonWhileWaitingToReconnect()
{
    auto server = std::make_unique<test::ScriptServer>();
    QVERIFY(server->start(QStringLiteral("stream"),
                          {QStringLiteral("--file"), m_mp3File, QStringLiteral("--content-type"),
                           QStringLiteral("audio/mpeg")}));
    auto rig = makeRig();
    const PlaybackController& c = rig->player->controller();
    rig->player->setUrl(server->url(QStringLiteral("http"), QStringLiteral("/gone.mp3")));
    QVERIFY(rig->pcm.waitForTone(440, 30000));
    server.reset(); // gone for good: every reconnect fails and the next one is scheduled
    QTRY_COMPARE_WITH_TIMEOUT(c.state(), State::WaitingToReconnect, 30000);
    // While the reconnect waits, the strip offers Stop.
    auto* stop = rig->view->findChild<QAbstractButton*>(QStringLiteral("stopButton"));
    QVERIFY(stop);
    QVERIFY(stop->isEnabled());
    QVERIFY2(rig->player->statusText().startsWith(QStringLiteral("正在重新连接")),
             qPrintable(rig->player->statusText()));
    QSignalSpy starts(&c, &PlaybackController::startEngine);
    stop->click();
    QTRY_COMPARE(c.state(), State::Stopped);
    QTest::qWait(3000); // longer than the longest reconnect delay here
    QCOMPARE(starts.size(), 0);
    QCOMPARE(rig->player->statusText(), QStringLiteral("已停止"));
}

// The strip tells what happens above the engine: a playlist that loops fails with its own
// reason, and a playlist still being fetched can be stopped from the strip.
void TestPlayerPolicy::stripShowsWhatThePolicyDoes()
{
    auto rig = makeRig();
    const PlaybackController& c = rig->player->controller();
    auto* stop = rig->view->findChild<QAbstractButton*>(QStringLiteral("stopButton"));
    QVERIFY(stop);

    rig->player->setUrl(m_lists.url("/loop.asx"));
    QTRY_COMPARE_WITH_TIMEOUT(c.state(), State::Failed, 10000);
    QVERIFY2(rig->player->statusText().startsWith(QStringLiteral("无法播放：")),
             qPrintable(rig->player->statusText()));
    QCOMPARE(rig->player->statusText(), c.statusText());
    QVERIFY(!rig->player->session()); // no attempt was made

    QSignalSpy starts(&c, &PlaybackController::startEngine);
    rig->player->setUrl(m_lists.url("/slow.asx"));
    QTRY_COMPARE(c.state(), State::Resolving);
    QCOMPARE(rig->player->statusText(), c.statusText());
    QVERIFY(stop->isEnabled());
    stop->click();
    QTRY_COMPARE(c.state(), State::Stopped);
    QCOMPARE(rig->player->statusText(), QStringLiteral("已停止"));
    QTest::qWait(500);
    QCOMPARE(starts.size(), 0);
}

void TestPlayerPolicy::mmsReachesAnHttpOnlyServerQuickly()
{
    // An MMS address at a server that speaks only MMS over HTTP on that port: libVLC alone
    // spends 2 x 10 x --mms-timeout on MMS over TCP first (100 s by default).
    const QString url =
        QStringLiteral("mms://127.0.0.1:%1%2").arg(m_mmsh->port()).arg(m_mmsh->path());
    auto rig = makeRig();
    QElapsedTimer clock;
    clock.start();
    rig->player->setUrl(url);
    QVERIFY(rig->pcm.waitForTone(440, 30000));
    qInfo("mms:// at an MMSH-only server: tone after %lld ms", clock.elapsed());
    QCOMPARE(rig->player->controller().currentAddress(),
             QStringLiteral("mmsh://127.0.0.1:%1%2").arg(m_mmsh->port()).arg(m_mmsh->path()));
}

QTEST_MAIN(TestPlayerPolicy)
#include "tst_playerpolicy.moc"
