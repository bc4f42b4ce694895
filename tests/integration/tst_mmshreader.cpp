// MMS over HTTP read by the player itself, against a scripted Windows Media server on
// loopback: the framing cases real servers send (a header in pieces, packets without their
// padding, more streams than one, the end of a stream and a new header, errors, redirects,
// a server that goes quiet), each heard through libVLC as the server's tone.

#include "player/playersession.h"
#include "player/radioplayer.h"
#include "support/streamservers.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

using namespace tavirel;
using namespace std::chrono_literals;
using tavirel::player::PlayerSession;
using tavirel::player::SessionOptions;
using tavirel::player::State;

namespace {

struct Attempt
{
    explicit Attempt(const QString& url, test::PcmCapture& pcm, SessionOptions options = {})
        : session(config(pcm), url, nullptr, options), failed(&session, &PlayerSession::failed),
          started(&session, &PlayerSession::started), ended(&session, &PlayerSession::ended)
    {
        session.start();
    }
    static player::EngineConfig config(test::PcmCapture& pcm)
    {
        player::EngineConfig c;
        c.pcm = pcm.tap();
        return c;
    }
    PlayerSession session;
    QSignalSpy failed;
    QSignalSpy started;
    QSignalSpy ended;
};

} // namespace

class TestMmshReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_wma;
    QString m_twoTones; // 440 Hz for its first 3 s, 880 Hz after

    QStringList serverArgs(const QStringList& more, const QString& file = {}) const
    {
        return QStringList{QStringLiteral("--file"), file.isEmpty() ? m_wma : file} + more;
    }

    static QString url(const test::ScriptServer& server, const QString& scheme = "mmsh")
    {
        return server.url(scheme, QStringLiteral("/live"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_wma = test::toneFile(QStringLiteral("wma"));
        QVERIFY(!m_wma.isEmpty());
        QVERIFY(m_tmp.isValid());
        m_twoTones = m_tmp.filePath(QStringLiteral("two-tones.wma"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"),
                                                QStringLiteral("error"),
                                                QStringLiteral("-y"),
                                                QStringLiteral("-f"),
                                                QStringLiteral("lavfi"),
                                                QStringLiteral("-i"),
                                                QStringLiteral("sine=frequency=440:duration=3"),
                                                QStringLiteral("-f"),
                                                QStringLiteral("lavfi"),
                                                QStringLiteral("-i"),
                                                QStringLiteral("sine=frequency=880:duration=57"),
                                                QStringLiteral("-filter_complex"),
                                                QStringLiteral("concat=n=2:v=0:a=1"),
                                                QStringLiteral("-ac"),
                                                QStringLiteral("2"),
                                                QStringLiteral("-ar"),
                                                QStringLiteral("44100"),
                                                QStringLiteral("-c:a"),
                                                QStringLiteral("wmav2"),
                                                QStringLiteral("-b:a"),
                                                QStringLiteral("128k"),
                                                m_twoTones});
        QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        // Readable by the server, which may run as another user.
        QFile::setPermissions(m_tmp.path(), QFile::permissions(m_tmp.path()) |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther);
        QFile::setPermissions(m_twoTones, QFile::permissions(m_twoTones) | QFileDevice::ReadOther);
    }

    // What real servers do to the framing; the tone plays through all of it, from the
    // stream the player asked for.
    void framing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("selection"); // the play request's stream-switch entries
        const QString one = QStringLiteral("ffff:1:0");
        const QString decoyOff = QStringLiteral("ffff:9:2 ffff:1:0");
        QTest::newRow("plain") << QStringList{} << "mmsh" << one;
        QTest::newRow("mms, capitals") << QStringList{} << "MMS" << one;
        QTest::newRow("header in three chunks, each in a packet")
            << QStringList{QStringLiteral("--split-head")} << "mmsh" << one;
        QTest::newRow("packets without their padding")
            << QStringList{QStringLiteral("--short-packets")} << "mmsh" << one;
        QTest::newRow("a second audio stream of lower bitrate declared first")
            << QStringList{QStringLiteral("--decoy-stream")} << "mmsh" << decoyOff;
        QTest::newRow("sent at presentation time, all of it")
            << QStringList{QStringLiteral("--stamp-presentation"), QStringLiteral("--split-head"),
                           QStringLiteral("--short-packets"), QStringLiteral("--decoy-stream")}
            << "mms" << decoyOff;
    }

    void framing()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, scheme);
        QFETCH(QString, selection);
        test::ScriptServer server;
        QVERIFY(server.start(QStringLiteral("mmsh"), serverArgs(args)));
        test::PcmCapture pcm;
        Attempt a(url(server, scheme), pcm);
        QVERIFY(a.session.readsStream());
        QVERIFY(pcm.waitForTone(440, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(a.session.state(), State::Playing, 10000);
        // The describe request, then the play request on a connection of its own.
        QVERIFY(server.waitForRequests(2, 5000));
        QCOMPARE(server.requests().mid(0, 2),
                 (QStringList{QStringLiteral("/live"), QStringLiteral("/live")}));
        QCOMPARE(server.streamSelections(), QStringList{selection});
        // Another second of sound, the tone throughout.
        const qint64 frames = pcm.frames();
        QTRY_VERIFY_WITH_TIMEOUT(pcm.frames() > frames + 44100, 10000);
        QVERIFY(pcm.toneShare(440) > 0.9);
        QCOMPARE(a.failed.size(), 0);
    }

    // A server that sends its first seconds at once, stamped as VLC's own output stamps
    // them (sent at their presentation time): what the listener hears first is the start of
    // what came, not what follows the header's preroll.
    void soundStartsWithTheFirstPacket()
    {
        test::ScriptServer server;
        QVERIFY(server.start(QStringLiteral("mmsh"),
                             serverArgs({QStringLiteral("--stamp-presentation"),
                                         QStringLiteral("--burst"), QStringLiteral("10")},
                                        m_twoTones)));
        test::PcmCapture pcm;
        Attempt a(url(server), pcm);
        QTRY_VERIFY_WITH_TIMEOUT(pcm.frames() >= 4410, 20000);
        qInfo("first 0.1 s: 440 Hz %.3f, 880 Hz %.3f", pcm.toneShare(440), pcm.toneShare(880));
        QVERIFY(pcm.toneShare(440) > 0.5);
        QVERIFY(pcm.toneShare(880) < 0.1);
        // And then the second tone, in its time.
        QVERIFY(pcm.waitForTone(880, 20000));
    }

    // '$E' from a live server, and a new header in the middle of the stream (the server's
    // playlist moving on): the sound that came plays out and the attempt ends as a stream
    // that ended, for the player to reconnect; nothing of the new header reaches libVLC
    // as packets.
    void endOfStream_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("$E") << "--end-after";
        QTest::newRow("$C and a new header") << "--change-after";
    }

    void endOfStream()
    {
        QFETCH(QString, option);
        test::ScriptServer server;
        QVERIFY(server.start(QStringLiteral("mmsh"), serverArgs({option, QStringLiteral("2")})));
        test::PcmCapture pcm;
        Attempt a(url(server), pcm);
        QVERIFY(pcm.waitForTone(440, 20000));
        QVERIFY(a.ended.wait(20000) || a.ended.size() == 1);
        QCOMPARE(a.session.state(), State::Stopped);
        QCOMPARE(a.failed.size(), 0);
        // The tone played up to the end: more than the server's first 2 s.
        QVERIFY2(pcm.frames() > 2 * 44100, qPrintable(QString::number(pcm.frames())));
        QCOMPARE(server.requests().size(), 2);
    }

    // The player after a '$E': the address that played is asked again (describe and play
    // once more) and the tone comes back, without the station failing.
    void playerReconnectsAfterEndOfStream()
    {
        test::ScriptServer server;
        QVERIFY(server.start(QStringLiteral("mmsh"),
                             serverArgs({QStringLiteral("--end-after"), QStringLiteral("2")})));
        test::PcmCapture pcm;
        RadioPlayerOptions o;
        o.engine.pcm = pcm.tap();
        RadioPlayer player(o);
        QList<State> states;
        connect(&player, &RadioPlayer::statusChanged, this,
                [&states](State s, const QString&) { states << s; });
        player.setUrl(url(server));
        QVERIFY(pcm.waitForTone(440, 20000));
        QVERIFY(server.waitForRequests(4, 20000));
        QCOMPARE(server.requests().mid(0, 4), QStringList(4, QStringLiteral("/live")));
        const qint64 frames = pcm.frames();
        QTRY_VERIFY_WITH_TIMEOUT(pcm.frames() > frames + 44100, 20000);
        QVERIFY(pcm.waitForTone(440, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), State::Playing, 10000);
        QVERIFY(!states.contains(State::Failed));
        player.shutdown();
    }

    // Errors and redirects reach the session as the reader found them.
    void errors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("failure");
        QTest::newRow("404") << 404 << int(Failure::HttpStatus);
        QTest::newRow("503") << 503 << int(Failure::HttpStatus);
    }

    void errors()
    {
        QFETCH(int, status);
        QFETCH(int, failure);
        test::ScriptServer server;
        QVERIFY(server.start(QStringLiteral("mmsh"),
                             serverArgs({QStringLiteral("--status"), QString::number(status)})));
        test::PcmCapture pcm;
        Attempt a(url(server), pcm);
        QVERIFY(a.failed.wait(20000) || a.failed.size() == 1);
        QCOMPARE(a.failed.size(), 1);
        QCOMPARE(int(a.session.failReason()), failure);
        QCOMPARE(a.session.failDetail(), status);
        QCOMPARE(pcm.frames(), 0);
    }

    void notMmsh()
    {
        // A web server's page, a garbage answer: no MMSH chunks.
        for (const QString& mode : {QStringLiteral("page"), QStringLiteral("garbage")}) {
            test::ScriptServer server;
            QVERIFY(server.start(mode));
            test::PcmCapture pcm;
            Attempt a(url(server), pcm);
            QVERIFY(a.failed.wait(20000) || a.failed.size() == 1);
            QCOMPARE(a.session.failReason(), Failure::BadResponse);
        }
    }

    void followsRedirect_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("to http://") << "http";
        QTest::newRow("to mms://") << "mms";
    }

    void followsRedirect()
    {
        QFETCH(QString, scheme);
        test::ScriptServer target;
        QVERIFY(target.start(QStringLiteral("mmsh"), serverArgs({})));
        test::ScriptServer redirect;
        QVERIFY(redirect.start(QStringLiteral("redirect"),
                               {QStringLiteral("--location"), url(target, scheme)}));
        test::PcmCapture pcm;
        Attempt a(url(redirect), pcm);
        QVERIFY(pcm.waitForTone(440, 20000));
        QCOMPARE(redirect.requests(), QStringList{QStringLiteral("/live")});
        QVERIFY(target.waitForRequests(2, 5000));
    }

    // Bytes stop in the middle of the stream: the session shows it buffering, then fails
    // as stalled.
    void quietServerStalls()
    {
        test::ScriptServer server;
        QVERIFY(server.start(QStringLiteral("mmsh"),
                             serverArgs({QStringLiteral("--quiet-after"), QStringLiteral("3")})));
        test::PcmCapture pcm;
        SessionOptions o;
        o.starveAfter = 500ms;
        o.stallTimeout = 3s;
        Attempt a(url(server), pcm, o);
        QVERIFY(pcm.waitForTone(440, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(a.session.state(), State::Buffering, 20000);
        QVERIFY(a.failed.wait(20000) || a.failed.size() == 1);
        QCOMPARE(a.session.failReason(), Failure::StreamStalled);
    }
};

QTEST_MAIN(TestMmshReader)
#include "tst_mmshreader.moc"
