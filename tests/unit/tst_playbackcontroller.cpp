// The attempt sequence and the reconnect policy, with short timers. The engine side is a
// recorder of what the controller asked (startEngine / stopEngine) and the reports a
// libVLC adaptor would send back; mms:// addresses need no network.

#include "player/playbackcontroller.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavirel;
using namespace std::chrono_literals;
using State = PlaybackController::State;

namespace {

PlaybackTimings fastTimings()
{
    PlaybackTimings t;
    t.connectTimeout = 300ms;
    t.bufferingTimeout = 400ms;
    t.reconnectFirstDelay = 20ms;
    t.reconnectMaxDelay = 320ms;
    t.playedAfter = 150ms;
    t.countdownTick = 50ms;
    return t;
}

// Long enough past fastTimings().playedAfter for its timer to have fired, however late.
constexpr int pastPlayedAfter = 450; // ms

// The state machine's tests hand mms:// addresses over as given.
ResolverLimits asGiven()
{
    ResolverLimits l;
    l.mmshFirst = false;
    return l;
}

// Records the engine requests in order: "start <address>", "stop" (the listener's doing)
// and "stop: <reason>" (an attempt failed or a stream was lost).
struct EngineLog
{
    explicit EngineLog(PlaybackController& c)
    {
        QObject::connect(&c, &PlaybackController::startEngine, &c,
                         [this](quint64 attempt, const QString& address) {
                             calls.append(u"start " + address);
                             lastAttempt = attempt;
                         });
        QObject::connect(&c, &PlaybackController::stopEngine, &c, [this](Fault reason) {
            calls.append(reason ? u"stop: " + QLatin1String(failureName(reason.kind))
                                : QStringLiteral("stop"));
        });
    }
    QStringList starts() const { return calls.filter(QStringLiteral("start ")); }
    QStringList calls;
    quint64 lastAttempt = 0;
};

} // namespace

class TestPlaybackController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void playsThroughTheStates();
    void silentServerTripsTheConnectWatchdog();
    void endlessBufferingTripsTheBufferingWatchdog();
    void failureBeforeSoundIsFinal_data();
    void failureBeforeSoundIsFinal();
    void lostStreamReconnectsWithGrowingDelays();
    void reconnectDelays_data();
    void reconnectDelays();
    void stallInTheMiddleReconnects();
    void stopCancelsReconnect_data();
    void stopCancelsReconnect();
    void newStationCancelsReconnect_data();
    void newStationCancelsReconnect();
    void reportsOfAnOldAttemptAreIgnored();
    void waitingTextCountsDown();
    void emptyAddressFails();
    void sameStationAgainRestarts();
    void mmsTriesHttpThenTcp();
    void reconnectOpensTheLostAddressFirst();
};

void TestPlaybackController::playsThroughTheStates()
{
    PlaybackController c(nullptr, fastTimings(), asGiven());
    EngineLog engine(c);
    QSignalSpy status(&c, &PlaybackController::statusChanged);
    QCOMPARE(c.status().state, player::State::Idle);

    c.play("mms://127.0.0.1:1/live");
    QCOMPARE(c.state(), State::Resolving);
    QCOMPARE(engine.calls, QStringList{"stop"}); // the old station goes at once
    QTRY_COMPARE(c.state(), State::Connecting);
    QCOMPARE(engine.calls, (QStringList{"stop", "start mms://127.0.0.1:1/live"}));
    QCOMPARE(c.statusText(), QStringLiteral("正在连接…"));

    c.engineBuffering(engine.lastAttempt, 40);
    QCOMPARE(c.state(), State::Buffering);
    QCOMPARE(c.statusText(), QStringLiteral("正在缓冲 40%"));
    c.engineAudio(engine.lastAttempt);
    QCOMPARE(c.state(), State::Playing);
    QCOMPARE(c.statusText(), QStringLiteral("正在播放"));
    // Longer than both watchdogs: a playing stream is left alone.
    QTest::qWait(600);
    QCOMPARE(c.state(), State::Playing);
    QCOMPARE(engine.starts().size(), 1);
    QStringList texts;
    for (const QList<QVariant>& args : std::as_const(status))
        texts.append(player::statusText(args[0].value<player::Status>()));
    QCOMPARE(texts, (QStringList{"正在连接…", "正在缓冲 40%", "正在播放"}));
}

void TestPlaybackController::silentServerTripsTheConnectWatchdog()
{
    PlaybackController c(nullptr, fastTimings(), asGiven());
    EngineLog engine(c);
    c.play("mms://127.0.0.1:1/silent");
    QTRY_COMPARE(c.state(), State::Connecting);
    QTRY_COMPARE_WITH_TIMEOUT(c.state(), State::Failed, 5000);
    QVERIFY2(c.statusText().startsWith(u"无法播放：连接超时"), qPrintable(c.statusText()));
    QCOMPARE(engine.calls.last(), QStringLiteral("stop: ConnectTimeout"));
}

void TestPlaybackController::endlessBufferingTripsTheBufferingWatchdog()
{
    PlaybackController c(nullptr, fastTimings(), asGiven());
    EngineLog engine(c);
    c.play("mms://127.0.0.1:1/slow");
    QTRY_COMPARE(c.state(), State::Connecting);
    QTest::qWait(200); // within the connect timeout
    c.engineBuffering(engine.lastAttempt, 10);
    QTest::qWait(200); // past the connect timeout: buffering has its own
    QCOMPARE(c.state(), State::Buffering);
    QTRY_COMPARE_WITH_TIMEOUT(c.state(), State::Failed, 5000);
    QVERIFY2(c.statusText().contains(u"缓冲超时"), qPrintable(c.statusText()));
}

void TestPlaybackController::failureBeforeSoundIsFinal_data()
{
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QString>("text");
    QTest::newRow("engine error") << false << QStringLiteral("无法播放：无法打开音频流");
    QTest::newRow("end before sound") << true << QStringLiteral("无法播放：音频流没有声音就结束了");
}

void TestPlaybackController::failureBeforeSoundIsFinal()
{
    QFETCH(bool, ends);
    QFETCH(QString, text);
    PlaybackController c(nullptr, fastTimings(), asGiven());
    EngineLog engine(c);
    QSignalSpy reconnects(&c, &PlaybackController::reconnectScheduled);
    c.play("mms://127.0.0.1:1/x");
    QTRY_COMPARE(c.state(), State::Connecting);
    if (ends)
        c.engineEnded(engine.lastAttempt);
    else
        c.engineFailed(engine.lastAttempt);
    QTRY_COMPARE(c.state(), State::Failed);
    QCOMPARE(c.statusText(), text);
    QTest::qWait(400);
    QCOMPARE(reconnects.size(), 0);
    QCOMPARE(engine.starts().size(), 1);
}

void TestPlaybackController::lostStreamReconnectsWithGrowingDelays()
{
    PlaybackController c(nullptr, fastTimings(), asGiven());
    EngineLog engine(c);
    QSignalSpy reconnects(&c, &PlaybackController::reconnectScheduled);
    c.play("mms://127.0.0.1:1/live");
    QTRY_COMPARE(c.state(), State::Connecting);
    c.engineAudio(engine.lastAttempt);
    QTest::qWait(pastPlayedAfter);
    QList<State> states;
    connect(&c, &PlaybackController::stateChanged, &c, [&states](State s) { states << s; });
    c.engineEnded(engine.lastAttempt); // the server went away after a good run

    // Tried again at once: no wait, no countdown.
    QCOMPARE(c.state(), State::Resolving);
    QCOMPARE(c.statusText(), QStringLiteral("正在重新连接…"));
    QCOMPARE(engine.calls.last(), QStringLiteral("stop: StreamLost"));
    QTRY_COMPARE(engine.starts().size(), 2);
    QCOMPARE(engine.starts().last(), QStringLiteral("start mms://127.0.0.1:1/live"));
    QCOMPARE(states, (QList<State>{State::Resolving, State::Connecting}));
    QCOMPARE(c.statusText(), QStringLiteral("正在重新连接…"));

    // Every reconnect fails at once: the waits double up to the cap and stay there.
    c.engineFailed(engine.lastAttempt, Fault{Failure::CannotConnect});
    QTRY_COMPARE(c.state(), State::WaitingToReconnect);
    QCOMPARE(c.statusText(), QStringLiteral("正在重新连接（1 秒后）…"));
    while (reconnects.size() < 8) {
        const quint64 before = engine.lastAttempt;
        QTRY_VERIFY_WITH_TIMEOUT(engine.lastAttempt != before, 5000);
        QCOMPARE(engine.starts().last(), QStringLiteral("start mms://127.0.0.1:1/live"));
        c.engineFailed(engine.lastAttempt, Fault{Failure::CannotConnect});
        QCOMPARE(c.state(), State::Resolving);
        QTRY_COMPARE(c.state(), State::WaitingToReconnect);
    }
    QList<qint64> delays;
    QList<int> failures;
    for (const QList<QVariant>& args : std::as_const(reconnects)) {
        failures.append(args[0].toInt());
        delays.append(args[1].value<std::chrono::milliseconds>().count());
    }
    QCOMPARE(delays, (QList<qint64>{0, 20, 40, 80, 160, 320, 320, 320}));
    QCOMPARE(failures, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

void TestPlaybackController::reconnectDelays_data()
{
    // One letter per attempt, each answered as the engine would, the next one once the
    // controller has started it:
    //   P  sound, played past playedAfter, then the stream ends
    //   Q  sound, and the stream ends right away
    //   F  fails before any sound (refused, say)
    //   S  sound, played past playedAfter, then stalls until the watchdog gives up
    //   X  sound, stalls right away until the watchdog gives up
    // `delays`: the waits the controller chose after each, in ms (0: tried again at once).
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<qint64>>("delays");
    QTest::newRow("played, lost") << "P" << QList<qint64>{0};
    QTest::newRow("played, lost in a stall") << "S" << QList<qint64>{0};
    QTest::newRow("lost every time after playing") << "PPP" << QList<qint64>{0, 0, 0};
    QTest::newRow("played, then the server refuses everything")
        << "PFFFFFF" << QList<qint64>{0, 20, 40, 80, 160, 320, 320};
    QTest::newRow("a run that played resets the waits")
        << "PFFFPF" << QList<qint64>{0, 20, 40, 80, 0, 20};
    QTest::newRow("drops every listener right after its first sound")
        << "QQQQQQ" << QList<qint64>{20, 40, 80, 160, 320, 320};
    QTest::newRow("quick drops after a run that played") << "PQQ" << QList<qint64>{0, 20, 40};
    QTest::newRow("a run that played between quick drops")
        << "QQPQ" << QList<qint64>{20, 40, 0, 20};
    QTest::newRow("a quick drop is one more failed attempt")
        << "PFFQF" << QList<qint64>{0, 20, 40, 80, 160};
    QTest::newRow("sound that stalls at once has not played") << "XX" << QList<qint64>{20, 40};
}

void TestPlaybackController::reconnectDelays()
{
    QFETCH(QString, steps);
    QFETCH(QList<qint64>, delays);
    PlaybackController c(nullptr, fastTimings(), asGiven());
    EngineLog engine(c);
    QSignalSpy reconnects(&c, &PlaybackController::reconnectScheduled);
    c.play("mms://127.0.0.1:1/live");
    for (qsizetype i = 0; i < steps.size(); ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(engine.starts().size() == i + 1, 5000);
        QCOMPARE(c.state(), State::Connecting);
        const quint64 attempt = engine.lastAttempt;
        switch (steps[i].toLatin1()) {
        case 'P':
            c.engineAudio(attempt);
            QTest::qWait(pastPlayedAfter);
            c.engineEnded(attempt);
            break;
        case 'Q':
            c.engineAudio(attempt);
            c.engineEnded(attempt);
            break;
        case 'F':
            c.engineFailed(attempt, Fault{Failure::ConnectionRefused});
            break;
        case 'S':
        case 'X':
            c.engineAudio(attempt);
            if (steps[i] == u'S')
                QTest::qWait(pastPlayedAfter);
            c.engineBuffering(attempt, 30); // the stall watchdog ends it
            break;
        default:
            QFAIL("unknown step");
        }
        QTRY_COMPARE_WITH_TIMEOUT(reconnects.size(), i + 1, 5000);
    }
    QList<qint64> chosen;
    for (const QList<QVariant>& args : std::as_const(reconnects))
        chosen.append(args[1].value<std::chrono::milliseconds>().count());
    QCOMPARE(chosen, delays);
    QCOMPARE(engine.calls.count(QStringLiteral("stop: StreamStalled")),
             steps.count(u'S') + steps.count(u'X'));
    // The station is still on: whatever came last is tried again.
    QTRY_COMPARE_WITH_TIMEOUT(engine.starts().size(), steps.size() + 1, 5000);
    c.stop();
}

void TestPlaybackController::stallInTheMiddleReconnects()
{
    PlaybackController c(nullptr, fastTimings(), asGiven());
    EngineLog engine(c);
    QSignalSpy reconnects(&c, &PlaybackController::reconnectScheduled);
    c.play("mms://127.0.0.1:1/live");
    QTRY_COMPARE(c.state(), State::Connecting);
    c.engineAudio(engine.lastAttempt);
    c.engineBuffering(engine.lastAttempt, 100); // a full buffer changes nothing
    QCOMPARE(c.state(), State::Playing);
    c.engineBuffering(engine.lastAttempt, 30); // the sound ran dry
    QCOMPARE(c.state(), State::Buffering);
    QTRY_COMPARE_WITH_TIMEOUT(reconnects.size(), 1, 5000);
    QTRY_COMPARE(engine.starts().size(), 2);

    // A stall that recovers in time is no loss.
    c.engineAudio(engine.lastAttempt);
    c.engineBuffering(engine.lastAttempt, 50);
    QTest::qWait(100);
    c.engineAudio(engine.lastAttempt);
    QCOMPARE(c.state(), State::Playing);
    QTest::qWait(600);
    QCOMPARE(reconnects.size(), 1);
}

void TestPlaybackController::stopCancelsReconnect_data()
{
    // A moment of sound: the reconnect waits. A run that played: it is under way at once.
    QTest::addColumn<bool>("played");
    QTest::newRow("waiting") << false;
    QTest::newRow("at once") << true;
}

void TestPlaybackController::stopCancelsReconnect()
{
    QFETCH(bool, played);
    PlaybackTimings t = fastTimings();
    t.reconnectFirstDelay = 200ms;
    PlaybackController c(nullptr, t, asGiven());
    EngineLog engine(c);
    c.play("mms://127.0.0.1:1/live");
    QTRY_COMPARE(c.state(), State::Connecting);
    c.engineAudio(engine.lastAttempt);
    if (played)
        QTest::qWait(pastPlayedAfter);
    c.engineFailed(engine.lastAttempt);
    QCOMPARE(c.state(), played ? State::Resolving : State::WaitingToReconnect);
    c.stop();
    QCOMPARE(c.state(), State::Stopped);
    QCOMPARE(c.statusText(), QStringLiteral("已停止"));
    QTest::qWait(700);
    QCOMPARE(engine.starts().size(), 1);
    QCOMPARE(c.state(), State::Stopped);
}

void TestPlaybackController::newStationCancelsReconnect_data()
{
    QTest::addColumn<bool>("played");
    QTest::newRow("waiting") << false;
    QTest::newRow("at once") << true;
}

void TestPlaybackController::newStationCancelsReconnect()
{
    QFETCH(bool, played);
    PlaybackTimings t = fastTimings();
    t.reconnectFirstDelay = 200ms;
    PlaybackController c(nullptr, t, asGiven());
    EngineLog engine(c);
    c.play("mms://127.0.0.1:1/old");
    QTRY_COMPARE(c.state(), State::Connecting);
    c.engineAudio(engine.lastAttempt);
    if (played)
        QTest::qWait(pastPlayedAfter);
    c.engineEnded(engine.lastAttempt);
    QCOMPARE(c.state(), played ? State::Resolving : State::WaitingToReconnect);
    c.play("mms://127.0.0.1:1/new");
    QTRY_COMPARE(c.state(), State::Connecting);
    QTest::qWait(700);
    QCOMPARE(engine.starts(),
             (QStringList{"start mms://127.0.0.1:1/old", "start mms://127.0.0.1:1/new"}));
}

void TestPlaybackController::reportsOfAnOldAttemptAreIgnored()
{
    PlaybackController c(nullptr, fastTimings(), asGiven());
    EngineLog engine(c);
    c.play("mms://127.0.0.1:1/a");
    QTRY_COMPARE(c.state(), State::Connecting);
    const quint64 old = engine.lastAttempt;
    c.play("mms://127.0.0.1:1/b");
    QTRY_COMPARE(c.state(), State::Connecting);
    QVERIFY(engine.lastAttempt != old);
    // The old player, torn down elsewhere, still reports.
    c.engineAudio(old);
    QCOMPARE(c.state(), State::Connecting);
    c.engineEnded(old);
    c.engineFailed(old);
    QCOMPARE(c.state(), State::Connecting);
    c.engineAudio(engine.lastAttempt);
    QCOMPARE(c.state(), State::Playing);
    QCOMPARE(c.currentAddress(), QStringLiteral("mms://127.0.0.1:1/b"));
}

void TestPlaybackController::waitingTextCountsDown()
{
    PlaybackTimings t = fastTimings();
    t.reconnectFirstDelay = 2500ms;
    t.reconnectMaxDelay = 30s;
    t.countdownTick = 100ms;
    PlaybackController c(nullptr, t, asGiven());
    EngineLog engine(c);
    c.play("mms://127.0.0.1:1/live");
    QTRY_COMPARE(c.state(), State::Connecting);
    c.engineAudio(engine.lastAttempt);
    c.engineEnded(engine.lastAttempt); // a moment of sound: a failed attempt, which waits
    QCOMPARE(c.statusText(), QStringLiteral("正在重新连接（3 秒后）…"));
    QTRY_COMPARE_WITH_TIMEOUT(c.statusText(), QStringLiteral("正在重新连接（2 秒后）…"), 3000);
    c.stop();
}

void TestPlaybackController::emptyAddressFails()
{
    PlaybackController c(nullptr, fastTimings(), asGiven());
    EngineLog engine(c);
    c.play("  ");
    QCOMPARE(c.state(), State::Failed);
    QCOMPARE(c.statusText(), QStringLiteral("无法播放：地址为空"));
    QTest::qWait(100);
    QVERIFY(engine.starts().isEmpty());
}

void TestPlaybackController::sameStationAgainRestarts()
{
    PlaybackController c(nullptr, fastTimings(), asGiven());
    EngineLog engine(c);
    c.play("mms://127.0.0.1:1/live");
    QTRY_COMPARE(c.state(), State::Connecting);
    c.engineAudio(engine.lastAttempt);
    c.play("mms://127.0.0.1:1/live");
    QTRY_COMPARE(c.state(), State::Connecting);
    QCOMPARE(engine.starts().size(), 2);
    QCOMPARE(engine.calls.count(QStringLiteral("stop")), 2);
}

void TestPlaybackController::mmsTriesHttpThenTcp()
{
    PlaybackController c(nullptr, fastTimings()); // default: MMS over HTTP first
    EngineLog engine(c);
    c.play("mms://127.0.0.1:1/live");
    QTRY_COMPARE(c.state(), State::Connecting);
    QCOMPARE(engine.starts(), QStringList{"start mmsh://127.0.0.1:1/live"});
    c.engineFailed(engine.lastAttempt, Fault{Failure::HttpStatus, 404});
    QTRY_COMPARE(c.state(), State::Connecting);
    QCOMPARE(engine.starts(),
             (QStringList{"start mmsh://127.0.0.1:1/live", "start mmst://127.0.0.1:1/live"}));
    QCOMPARE(c.statusText(), QStringLiteral("正在尝试备用地址（第 2 个）…"));
    // libVLC names no reason for MMS over TCP: the one over HTTP is what the listener reads.
    c.engineFailed(engine.lastAttempt);
    QTRY_COMPARE(c.state(), State::Failed);
    QCOMPARE(c.status().fault, (Fault{Failure::HttpStatus, 404}));
}

// A lost stream is opened again at the very address that played, without resolving the
// station; only when that fails is the station resolved anew, its candidates in order.
void TestPlaybackController::reconnectOpensTheLostAddressFirst()
{
    PlaybackController c(nullptr, fastTimings()); // mms: over HTTP first, then over TCP
    EngineLog engine(c);
    c.play("mms://127.0.0.1:1/live");
    QTRY_COMPARE(c.state(), State::Connecting);
    c.engineAudio(engine.lastAttempt); // MMS over HTTP plays
    QTest::qWait(pastPlayedAfter);
    c.engineEnded(engine.lastAttempt);
    QTRY_COMPARE(engine.starts().size(), 2);
    QCOMPARE(engine.starts().last(), QStringLiteral("start mmsh://127.0.0.1:1/live"));
    QCOMPARE(c.statusText(), QStringLiteral("正在重新连接…"));

    // That address is gone: the station (not that address) is resolved again.
    c.engineFailed(engine.lastAttempt, Fault{Failure::ConnectionRefused});
    QTRY_COMPARE(engine.starts().size(), 3);
    QCOMPARE(engine.starts().last(), QStringLiteral("start mmsh://127.0.0.1:1/live"));
    c.engineFailed(engine.lastAttempt, Fault{Failure::ConnectionRefused});
    QTRY_COMPARE(engine.starts().size(), 4);
    QCOMPARE(engine.starts().last(), QStringLiteral("start mmst://127.0.0.1:1/live"));
    c.engineFailed(engine.lastAttempt, Fault{Failure::ConnectionRefused});
    // The round failed as one attempt: the next waits its turn and starts at the lost
    // address again.
    QTRY_COMPARE(c.state(), State::WaitingToReconnect);
    QCOMPARE(c.status().fault, Fault{Failure::StreamLost});
    QTRY_COMPARE_WITH_TIMEOUT(engine.starts().size(), 5, 5000);
    QCOMPARE(engine.starts().last(), QStringLiteral("start mmsh://127.0.0.1:1/live"));
}

QTEST_GUILESS_MAIN(TestPlaybackController)
#include "tst_playbackcontroller.moc"
