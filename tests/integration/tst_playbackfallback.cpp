// The controller and the resolver together against playlists served on 127.0.0.1: the
// order in which the engine is asked to open addresses, and what the listener reads.
// The engine side records the controller's requests and answers as libVLC would.

#include "player/playbackcontroller.h"
#include "support/httpserver.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavirel;
using namespace std::chrono_literals;
using tavirel::test::HttpAnswer;
using tavirel::test::HttpServer;
using State = PlaybackController::State;

namespace {

// Builds an ASX playlist with a single entry whose refs keep the given order; each ref is pasted
// into the attribute as given, and the refs used here contain no quote or ampersand.
QByteArray asxEntry(const QStringList& refs)
{
    QByteArray out = "<asx version=\"3.0\"><entry>";
    for (const QString& ref : refs)
        out += "<ref href=\"" + ref.toUtf8() + "\"/>";
    return out + "</entry></asx>";
}

// Reconnect delays of 50 ms rising to at most 200 ms keep the reconnect test well inside its 10 s
// waits.
PlaybackTimings timings()
{
    PlaybackTimings t;
    t.connectTimeout = 2s;
    t.bufferingTimeout = 2s;
    t.reconnectFirstDelay = 50ms;
    t.reconnectMaxDelay = 200ms;
    return t;
}

// Both resolver timeouts stay below the 10 s the tests wait for a start or a failure.
ResolverLimits limits()
{
    ResolverLimits l;
    l.connectTimeout = 3s;
    l.readTimeout = 1500ms;
    l.mmshFirst = false;
    return l;
}

} // namespace

class TestPlaybackFallback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void secondReferenceFollowsADeadFirst();
    void playlistLoopFailsWithReason();
    void reconnectFetchesThePlaylistAgain();

private:
    HttpServer m_server;
};

// The routes live for the whole run: two.asx lists a refused mms address on port 1 before the live
// stream, and self.asx names its own URL.
void TestPlaybackFallback::initTestCase()
{
    QVERIFY(m_server.listen());
    // The four bytes repeated 256 times give a 1024-byte block that the server sends over and
    // over, so the stream never ends.
    m_server.route(
        "/stream.mp3",
        HttpAnswer::endless("audio/mpeg", QByteArray("\xFF\xFB\x90\x64", 4).repeated(256)));
    m_server.route("/two.asx",
                   HttpAnswer::fixed("video/x-ms-asf", asxEntry({"mms://127.0.0.1:1/dead",
                                                                 m_server.url("/stream.mp3")})));
    m_server.route("/self.asx",
                   HttpAnswer::fixed("video/x-ms-asf", asxEntry({m_server.url("/self.asx")})));
}

void TestPlaybackFallback::secondReferenceFollowsADeadFirst()
{
    // With no engine, each startEngine emission is recorded by the spy: argument 0 is the attempt
    // id and argument 1 is the address.
    PlaybackController c(nullptr, timings(), limits());
    QSignalSpy starts(&c, &PlaybackController::startEngine);
    c.play(m_server.url("/two.asx"));
    QVERIFY(starts.wait(10000));
    QCOMPARE(starts[0][1].toString(), QStringLiteral("mms://127.0.0.1:1/dead"));
    QCOMPARE(c.statusText(), QStringLiteral("正在连接…"));

    // The failure is reported with the id of the first attempt, so the controller moves on to the
    // playlist's second reference.
    c.engineFailed(starts[0][0].toULongLong()); // as libVLC reports a refused MMS connection
    QVERIFY(starts.wait(10000));
    QCOMPARE(starts[1][1].toString(), m_server.url("/stream.mp3"));
    QCOMPARE(c.statusText(), QStringLiteral("正在尝试备用地址（第 2 个）…"));
    c.engineAudio(starts[1][0].toULongLong());
    QCOMPARE(c.state(), State::Playing);
}

void TestPlaybackFallback::playlistLoopFailsWithReason()
{
    PlaybackController c(nullptr, timings(), limits());
    QSignalSpy starts(&c, &PlaybackController::startEngine);
    c.play(m_server.url("/self.asx"));
    // The loop is found while the playlist is being resolved, so the engine is never asked to open
    // anything.
    QTRY_COMPARE_WITH_TIMEOUT(c.state(), State::Failed, 10000);
    QCOMPARE(c.statusText(), QStringLiteral("无法播放：播放列表引用了自身（循环）"));
    QCOMPARE(starts.size(), 0);
}

void TestPlaybackFallback::reconnectFetchesThePlaylistAgain()
{
    PlaybackController c(nullptr, timings(), limits());
    QSignalSpy starts(&c, &PlaybackController::startEngine);
    // The server is shared with the earlier tests, which have already fetched two.asx, so fetches
    // are counted from this baseline.
    const qsizetype before = m_server.requests().count(QStringLiteral("/two.asx"));
    c.play(m_server.url("/two.asx"));
    QVERIFY(starts.wait(10000));
    c.engineAudio(starts[0][0].toULongLong());
    // Ending after audio has played is treated as a drop rather than a failure.
    c.engineEnded(starts[0][0].toULongLong()); // the station dropped the listener
    QCOMPARE(c.state(), State::WaitingToReconnect);
    QVERIFY(starts.wait(10000));
    // The address that played is opened again first, without fetching the playlist...
    QCOMPARE(starts[1][1].toString(), starts[0][1].toString());
    QCOMPARE(c.statusText(), QStringLiteral("正在重新连接…"));
    QCOMPARE(m_server.requests().count(QStringLiteral("/two.asx")) - before, 1);
    // ... and when it fails, the station's playlist is fetched again.
    c.engineFailed(starts[1][0].toULongLong());
    // A second fetch of the playlist restarts from its first reference, so the third start is the
    // dead mms address again.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().count(QStringLiteral("/two.asx")) - before, 2,
                              10000);
    QTRY_VERIFY_WITH_TIMEOUT(starts.size() >= 3, 10000);
    QCOMPARE(starts[2][1].toString(), QStringLiteral("mms://127.0.0.1:1/dead"));
}

QTEST_GUILESS_MAIN(TestPlaybackFallback)
#include "tst_playbackfallback.moc"
