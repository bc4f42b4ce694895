// Song titles exactly as the station sends them, through the player as Form1 builds it (a
// RadioPlayer with the control strip as its view, sound captured through libVLC's amem)
// against loopback ICY servers: titles in every Chinese and Korean encoding, every way a
// server may cut its answer into packets, redirects and https, and that the audio reaching
// the output is the tone the server sent, untouched by the metadata taken out of it. Also
// the titles of the station's ASX playlist, and the title of an MMSH stream's ASF header.

#include "player/playersession.h"
#include "player/radioplayer.h"
#include "stations/catalogue.h"
#include "support/httpserver.h"
#include "support/streamservers.h"
#include "widgets/mediaplayer.h"

#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace tavirel;
using namespace std::chrono_literals;
using tavirel::player::State;

namespace {

const QString kCaption = QStringLiteral("测试电台");
constexpr double kTone = 440;

// Every sample of the left channel from the moment it is made, so that a stretch of sound
// can be checked sample by sample.
class PcmRecorder
{
public:
    PcmRecorder() : m_shared(std::make_shared<Shared>()), m_tap(std::make_shared<player::PcmTap>())
    {
        m_tap->samples = [s = m_shared](const int16_t* samples, unsigned frames) {
            std::lock_guard lock(s->mutex);
            for (unsigned i = 0; i < frames; ++i)
                s->left.push_back(samples[i * player::PcmTap::Channels]);
        };
    }
    std::shared_ptr<player::PcmTap> tap() const { return m_tap; }
    qint64 frames() const
    {
        std::lock_guard lock(m_shared->mutex);
        return qint64(m_shared->left.size());
    }
    std::vector<int16_t> range(qint64 from, qint64 to) const
    {
        std::lock_guard lock(m_shared->mutex);
        return {m_shared->left.begin() + from, m_shared->left.begin() + to};
    }

private:
    struct Shared
    {
        std::mutex mutex;
        std::vector<int16_t> left;
    };
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<player::PcmTap> m_tap;
};

// How much of a stretch of sound is the tone, and whether it runs on without a break.
struct ToneCheck
{
    double worstShare = 1; // least share of the tone's frequency in any 0.1 s block
    double worstJump = 0;  // largest break in the sine, against its amplitude
    double rms = 0;
};

// A sine obeys x[n+1] = 2 cos(w) x[n] - x[n-1]; what is left over is the coder's noise,
// and a lost or doubled piece of the stream, or metadata decoded as audio, is a break far
// above it.
ToneCheck checkTone(const std::vector<int16_t>& x, double hz)
{
    ToneCheck out;
    const double k = 2.0 * std::cos(2.0 * M_PI * hz / player::PcmTap::Rate);
    double energy = 0;
    for (int16_t v : x)
        energy += double(v) * v;
    out.rms = x.empty() ? 0 : std::sqrt(energy / double(x.size()));
    const double amplitude = out.rms * std::sqrt(2.0);
    for (size_t n = 1; n + 1 < x.size(); ++n) {
        const double r = std::abs(x[n + 1] - k * x[n] + x[n - 1]);
        out.worstJump = std::max(out.worstJump, amplitude > 0 ? r / amplitude : 1e9);
    }
    const size_t block = player::PcmTap::Rate / 10;
    for (size_t start = 0; start + block <= x.size(); start += block) {
        double s1 = 0, s2 = 0, e = 0;
        for (size_t i = start; i < start + block; ++i) {
            const double s0 = x[i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
            e += double(x[i]) * x[i];
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        out.worstShare = std::min(out.worstShare, e > 0 ? power / (double(block) / 2 * e) : 0.0);
    }
    return out;
}

struct Rig
{
    explicit Rig(const PcmRecorder& pcm, PlaybackTimings timings = {})
        : player(options(pcm, timings)), view(&player)
    {
        view.setObjectName(QStringLiteral("WindowsMediaPlayer1"));
        view.resize(302, 335);
        view.setStripInsets(QMargins(0, 0, 1, 2));
    }
    static RadioPlayerOptions options(const PcmRecorder& pcm, PlaybackTimings timings)
    {
        RadioPlayerOptions o;
        o.engine.pcm = pcm.tap();
        o.timings = timings;
        return o;
    }
    QString stripText() const
    {
        return view.findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
    }

    RadioPlayer player;
    MediaPlayer view;
};

QStringList streamArgs(const QString& file, const QStringList& more)
{
    return QStringList{QStringLiteral("--file"), file, QStringLiteral("--content-type"),
                       QStringLiteral("audio/mpeg")} +
           more;
}

// Sound came: the last 0.1 s holds the tone.
bool waitForTone(const PcmRecorder& pcm, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        const qint64 end = pcm.frames();
        if (end > 4410) {
            const ToneCheck c = checkTone(pcm.range(end - 4410, end), kTone);
            if (c.rms > 100 && c.worstShare > 0.5)
                return true;
        }
        QTest::qWait(50);
    }
    return false;
}

// Three seconds of the server's tone, sample by sample, starting `afterSeconds` of sound from
// now: no other sound, and no break in it.
void verifyWholeTone(const PcmRecorder& pcm, int afterSeconds, int timeoutMs)
{
    const qint64 from = pcm.frames() + afterSeconds * 44100;
    QTRY_VERIFY_WITH_TIMEOUT(pcm.frames() >= from + 3 * 44100, timeoutMs);
    const ToneCheck c = checkTone(pcm.range(from, from + 3 * 44100), kTone);
    qInfo("tone share >= %.4f, largest break %.4f of the amplitude, rms %.0f", c.worstShare,
          c.worstJump, c.rms);
    QVERIFY2(c.rms > 100, "no sound");
    QVERIFY2(c.worstShare > 0.95, "the tone is not what plays");
    QVERIFY2(c.worstJump < 0.05, "the tone breaks");
}

} // namespace

class TestStreamTitles : public QObject
{
    Q_OBJECT

private:
    QString m_mp3;
    QTemporaryDir m_tmp;
    QString m_cert, m_key;           // trusted by this test
    QString m_otherCert, m_otherKey; // trusted by nobody

    bool makeCert(const QString& name, QString* cert, QString* key)
    {
        *cert = m_tmp.filePath(name + QStringLiteral(".pem"));
        *key = m_tmp.filePath(name + QStringLiteral(".key"));
        QProcess p;
        p.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                 QStringLiteral("-keyout"), *key, QStringLiteral("-out"), *cert});
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_mp3 = test::toneFile(QStringLiteral("mp3"));
        QVERIFY(!m_mp3.isEmpty());
        QVERIFY(m_tmp.isValid());
        QVERIFY(makeCert(QStringLiteral("trusted"), &m_cert, &m_key));
        QVERIFY(makeCert(QStringLiteral("other"), &m_otherCert, &m_otherKey));
        // This process trusts the loopback certificate on top of the system's authorities;
        // the player verifies every certificate as it always does.
        const QList<QSslCertificate> mine = QSslCertificate::fromPath(m_cert);
        QCOMPARE(mine.size(), 1);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(mine);
        QSslConfiguration::setDefaultConfiguration(config);
    }

    // What the strip shows for a title sent in each encoding. Each server first sends the
    // ASCII title "Intro", then the title of the row: a title that cannot be shown clears
    // the one before, and the station's caption shows instead.
    void titles_data()
    {
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<QString>("shown"); // empty: no title, the caption shows
        auto title = [](const char* name, const QString& text, const char* encoding,
                        const QString& shown) {
            QTest::newRow(name) << QStringList{QStringLiteral("--next-title"), text,
                                               QStringLiteral("--next-title-encoding"),
                                               QString::fromLatin1(encoding)}
                                << shown;
        };
        const QString zhou = QStringLiteral("周杰伦 - 晴天");
        const QString cnr = QStringLiteral("中国之声 新闻和报纸摘要");
        const QString eason = QStringLiteral("陳奕迅 - 十年");
        const QString iu = QStringLiteral("아이유 - 좋은 날");
        const QString gee = QStringLiteral("소녀시대 - Gee");
        const QString mixed = QStringLiteral("Jay Chou 周杰伦 - 晴天 (Live)");
        const QString quotes = QStringLiteral("Rock 'n' Roll; 摇滚 live");
        title("gb18030", zhou, "gb18030", zhou);
        title("gbk", cnr, "gbk", cnr);
        title("big5", eason, "big5", eason);
        title("cp949", iu, "cp949", iu);
        title("euc-kr", gee, "euc-kr", gee);
        title("gbk mixed with ascii", mixed, "gbk", mixed);
        title("utf-8 mixed with ascii", mixed, "utf-8", mixed);
        title("quote and semicolon inside", quotes, "gb18030", quotes);
        title("empty", QString(), "utf-8", QString());
        QTest::newRow("bytes valid in no encoding")
            << QStringList{QStringLiteral("--next-title-hex"), QStringLiteral("80ff80ff80ff")}
            << QString();
    }

    void titles()
    {
        QFETCH(QStringList, next);
        QFETCH(QString, shown);
        test::ScriptServer server;
        QVERIFY(server.start(
            QStringLiteral("stream"),
            streamArgs(m_mp3, QStringList{QStringLiteral("--icy-title"), QStringLiteral("Intro"),
                                          QStringLiteral("--metaint"), QStringLiteral("4096"),
                                          QStringLiteral("--next-after"), QStringLiteral("10")} +
                                  next)));
        PcmRecorder pcm;
        Rig r(pcm);
        QStringList titles;
        connect(&r.player, &RadioPlayer::titleChanged, &r.view,
                [&titles](const QString& t) { titles << t; });
        r.player.playStation(kCaption,
                             server.url(QStringLiteral("http"), QStringLiteral("/t.mp3")));
        QVERIFY(waitForTone(pcm, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(titles.contains(QStringLiteral("Intro")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(titles.last() == shown &&
                                     titles.indexOf(QStringLiteral("Intro")) < titles.size() - 1,
                                 10000);
        const QString expected =
            QStringLiteral("正在播放：") + (shown.isEmpty() ? kCaption : shown);
        QTRY_COMPARE_WITH_TIMEOUT(r.player.statusText(), expected, 5000);
        QCOMPARE(r.player.title(), shown);
        QCOMPARE(r.stripText(), expected);
        QCOMPARE(r.player.state(), State::Playing);
    }

    // However the server cuts its answer into packets, and wherever it puts its metadata,
    // the title shows and the sound is the server's tone without a break.
    void framing_data()
    {
        QTest::addColumn<QString>("mode"); // "direct", or a redirect in front of the stream
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("title"); // empty: the server sends none
        const QString t = QStringLiteral("节目 Framing");
        const QStringList titled{QStringLiteral("--icy-title"), t};
        auto row = [&](const char* name, const char* mode, const QStringList& args,
                       const QString& title) {
            QTest::newRow(name) << QString::fromLatin1(mode) << args << title;
        };
        row("metaint 8192", "direct", titled, t);
        row("head in seven packets", "direct", titled + QStringList{QStringLiteral("--split-head")},
            t);
        row("metadata block cut in two", "direct",
            titled + QStringList{QStringLiteral("--split-meta")}, t);
        row("metaint 1000, not a divisor of any read", "direct",
            titled + QStringList{QStringLiteral("--metaint"), QStringLiteral("1000")}, t);
        row("metaint 333, blocks cut in two", "direct",
            titled + QStringList{QStringLiteral("--metaint"), QStringLiteral("333"),
                                 QStringLiteral("--split-meta")},
            t);
        row("empty blocks between titles", "direct",
            titled + QStringList{QStringLiteral("--title-every"), QStringLiteral("5"),
                                 QStringLiteral("--metaint"), QStringLiteral("2048")},
            t);
        row("no metadata", "direct", {}, QString());
        row("redirect, absolute", "absolute", titled, t);
        row("redirect loop", "loop", titled, t);
    }

    void framing()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, args);
        QFETCH(QString, title);
        test::ScriptServer stream;
        QVERIFY(stream.start(QStringLiteral("stream"), streamArgs(m_mp3, args)));
        QString url = stream.url(QStringLiteral("http"), QStringLiteral("/live.mp3"));
        test::ScriptServer front;
        if (mode == u"absolute") {
            QVERIFY(front.start(QStringLiteral("redirect"), {QStringLiteral("--location"), url}));
            url = front.url(QStringLiteral("http"), QStringLiteral("/station"));
        } else if (mode == u"loop") {
            // A relative target, against a server that answers every path with it.
            QVERIFY(front.start(QStringLiteral("redirect"),
                                {QStringLiteral("--location"), QStringLiteral("/moved")}));
            url = front.url(QStringLiteral("http"), QStringLiteral("/station"));
        }
        PcmRecorder pcm;
        Rig r(pcm);
        r.player.playStation(kCaption, url);
        if (mode == u"loop") {
            // /station -> /moved -> /moved: refused as a loop, with the reason shown.
            QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Failed, 20000);
            QCOMPARE(r.stripText(), QStringLiteral("无法播放：重定向形成循环"));
            return;
        }
        QVERIFY(waitForTone(pcm, 20000));
        const QString expected =
            QStringLiteral("正在播放：") + (title.isEmpty() ? kCaption : title);
        QTRY_COMPARE_WITH_TIMEOUT(r.player.statusText(), expected, 10000);
        QCOMPARE(r.stripText(), expected);
        QCOMPARE(r.player.title(), title);
        // One request to the station: the answer the player looked at is the one it plays.
        QCOMPARE(stream.requests(), QStringList{QStringLiteral("/live.mp3")});
        if (mode == u"absolute")
            QCOMPARE(front.requests(), QStringList{QStringLiteral("/station")});

        // From two seconds on: the output's volume is set to the listener's once the stream
        // plays, a step that is no break.
        verifyWholeTone(pcm, 2, 15000);
    }

    // A stream sent in real time, in small packets from the first byte: after the reader has
    // measured its rate and lets the kernel gather about 50 ms of it per wake-up, the sound
    // goes on without a break and the player never goes back to buffering.
    void soundStaysWholeOnceTheReaderSettles()
    {
        test::ScriptServer stream;
        QVERIFY(stream.start(
            QStringLiteral("stream"),
            streamArgs(m_mp3, {QStringLiteral("--burst"), QStringLiteral("0"),
                               QStringLiteral("--icy-title"), QStringLiteral("实时 Live")})));
        PcmRecorder pcm;
        Rig r(pcm);
        QList<State> states;
        connect(&r.player, &RadioPlayer::statusChanged, &r.view,
                [&states](State s, const QString&) { states << s; });
        r.player.playStation(kCaption,
                             stream.url(QStringLiteral("http"), QStringLiteral("/rt.mp3")));
        QVERIFY(waitForTone(pcm, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Playing, 5000);
        states.clear();
        // 64 KiB of a 128 kbps stream take 4 s, the rate 3 s more: from 9 s on, settled.
        verifyWholeTone(pcm, 9, 30000);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!states.contains(State::Buffering), "buffering again while the stream plays");
        QCOMPARE(r.player.state(), State::Playing);
    }

    // The check above sees a break: the same stretch of tone with 10 ms cut out of it.
    void toneCheckSeesABreak()
    {
        std::vector<int16_t> x;
        for (int n = 0; n < 3 * 44100; ++n)
            if (n < 44100 || n >= 44100 + 441)
                x.push_back(int16_t(4000 * std::sin(2 * M_PI * kTone * n / 44100.0)));
        const ToneCheck cut = checkTone(x, kTone);
        QVERIFY(cut.worstJump > 0.05);
        x.clear();
        for (int n = 0; n < 3 * 44100; ++n)
            x.push_back(int16_t(4000 * std::sin(2 * M_PI * kTone * n / 44100.0)));
        QVERIFY(checkTone(x, kTone).worstJump < 0.05);
    }

    // https: a certificate the process trusts plays with its titles; one it does not trust
    // is refused with the reason shown.
    void https_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("trusted certificate") << true;
        QTest::newRow("untrusted certificate") << false;
    }

    void https()
    {
        QFETCH(bool, trusted);
        test::ScriptServer server;
        QVERIFY(server.start(
            QStringLiteral("stream"),
            streamArgs(m_mp3, {QStringLiteral("--icy-title"), QStringLiteral("加密 Secure"),
                               QStringLiteral("--icy-title-encoding"), QStringLiteral("gbk"),
                               QStringLiteral("--tls-cert"), trusted ? m_cert : m_otherCert,
                               QStringLiteral("--tls-key"), trusted ? m_key : m_otherKey})));
        PcmRecorder pcm;
        Rig r(pcm);
        r.player.playStation(kCaption,
                             server.url(QStringLiteral("https"), QStringLiteral("/s.mp3")));
        if (!trusted) {
            QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Failed, 20000);
            QCOMPARE(r.stripText(), QStringLiteral("无法播放：安全连接失败"));
            QCOMPARE(pcm.frames(), 0);
            return;
        }
        QVERIFY(waitForTone(pcm, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.statusText(), QStringLiteral("正在播放：加密 Secure"),
                                  10000);
        QVERIFY(r.player.session()->readsStream());
        QCOMPARE(server.requests(), QStringList{QStringLiteral("/s.mp3")});
    }

    // A stream whose bytes stop for longer than the buffering timeout is lost as stalled,
    // after showing that it buffers; the reconnect goes to the same address at once, with
    // one request and no look at the address first, and plays again.
    void stallIsLostAndReconnectsToTheSameAddress()
    {
        test::ScriptServer server;
        QVERIFY(
            server.start(QStringLiteral("stream"),
                         streamArgs(m_mp3, {QStringLiteral("--stall-after"), QStringLiteral("4"),
                                            QStringLiteral("--stall-for"), QStringLiteral("60")})));
        PlaybackTimings t;
        t.bufferingTimeout = 3s;
        PcmRecorder pcm;
        Rig r(pcm, t);
        QStringList shown;
        connect(&r.player, &RadioPlayer::statusChanged, &r.view,
                [&shown](State, const QString& text) { shown << text; });
        QList<Failure> reasons; // why the controller let each attempt go
        connect(&r.player.controller(), &PlaybackController::stopEngine, &r.view,
                [&reasons](Fault f) {
                    if (f)
                        reasons << f.kind;
                });
        QSignalSpy reconnects(&r.player.controller(), &PlaybackController::reconnectScheduled);
        const QString url = server.url(QStringLiteral("http"), QStringLiteral("/stall.mp3"));
        r.player.playStation(kCaption, url);
        QVERIFY(waitForTone(pcm, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Playing, 5000);
        // The look at the address is the stream: one request.
        const qsizetype requests = server.requests().size();
        QCOMPARE(requests, 1);

        QTRY_COMPARE_WITH_TIMEOUT(reconnects.size(), 1, 20000);
        QCOMPARE(reasons, QList<Failure>{Failure::StreamStalled});
        QCOMPARE(reconnects.first().at(0).toInt(), 0); // it had played: tried again at once
        QVERIFY2(shown.contains(QStringLiteral("正在缓冲…")), qPrintable(shown.join(u" / ")));
        QVERIFY2(shown.contains(QStringLiteral("正在重新连接…")), qPrintable(shown.join(u" / ")));
        QTRY_COMPARE_WITH_TIMEOUT(r.player.state(), State::Playing, 20000);
        QCOMPARE(r.player.session()->address(), url);
        QCOMPARE(server.requests().size(), requests + 1);
        QVERIFY(waitForTone(pcm, 10000));
    }

    // A station whose address is an ASX playlist: the title the playlist gives the entry
    // (else the playlist's own) names what plays while the stream names nothing, in the
    // encoding the file was saved in; a title the stream sends wins over it.
    void playlistTitles_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QString>("playlist");   // %1: the stream's address
        QTest::addColumn<QStringList>("stream"); // the stream server's title arguments
        QTest::addColumn<QString>("shown");      // empty: the caption shows
        const QString entryTitled = QStringLiteral(
            "<asx version=\"3.0\">\r\n<title>香港電台</title>\r\n<entry>\r\n"
            "<title>陳奕迅 - 十年</title>\r\n<ref href=\"%1\"/>\r\n</entry>\r\n</asx>\r\n");
        const QString listTitled = QStringLiteral(
            "<asx version=\"3.0\"><title>KBS 클래식 FM</title><entry><ref href=\"%1\"/>"
            "</entry></asx>");
        const QString untitled =
            QStringLiteral("<asx version=\"3.0\"><entry><ref href=\"%1\"/></entry></asx>");
        QTest::newRow("big5 entry title, stream without one")
            << QByteArray("Big5") << entryTitled << QStringList()
            << QStringLiteral("陳奕迅 - 十年");
        QTest::newRow("cp949 playlist title, entry without one")
            << QByteArray("windows-949") << listTitled << QStringList()
            << QStringLiteral("KBS 클래식 FM");
        QTest::newRow("the stream's own title wins")
            << QByteArray("Big5") << entryTitled
            << QStringList{QStringLiteral("--icy-title"), QStringLiteral("节目 Song")}
            << QStringLiteral("节目 Song");
        QTest::newRow("no titles") << QByteArray("UTF-8") << untitled << QStringList() << QString();
    }

    void playlistTitles()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QString, playlist);
        QFETCH(QStringList, stream);
        QFETCH(QString, shown);
        test::ScriptServer server;
        QVERIFY(server.start(QStringLiteral("stream"), streamArgs(m_mp3, stream)));
        test::HttpServer lists;
        QVERIFY(lists.listen());
        QStringEncoder encoder(encoding.constData());
        const QByteArray body = encoder.encode(
            playlist.arg(server.url(QStringLiteral("http"), QStringLiteral("/live.mp3"))));
        QVERIFY(encoder.isValid() && !encoder.hasError());
        lists.route(QStringLiteral("/station.asx"),
                    test::HttpAnswer::fixed("video/x-ms-asf", body));
        PcmRecorder pcm;
        Rig r(pcm);
        r.player.playStation(kCaption, lists.url(QStringLiteral("/station.asx")));
        QVERIFY(waitForTone(pcm, 20000));
        const QString expected =
            QStringLiteral("正在播放：") + (shown.isEmpty() ? kCaption : shown);
        QTRY_COMPARE_WITH_TIMEOUT(r.player.statusText(), expected, 10000);
        QCOMPARE(r.stripText(), expected);
        // The playlist's title is no title of the stream's own.
        QCOMPARE(r.player.title(), stream.isEmpty() ? QString() : shown);
    }

    // An MMSH stream whose ASF header holds the title as a Chinese encoder writes it, one
    // legacy byte per UTF-16 unit, which libVLC reports as Latin-1: the strip shows it read
    // again; a Western title in Latin-1 shows as it is.
    void asfTitles_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // one per UTF-16 unit of the header's title
        QTest::addColumn<QString>("shown");
        const QString zhou = QStringLiteral("周杰伦 - 晴天");
        const QString eason = QStringLiteral("陳奕迅 - 十年");
        const QString iu = QStringLiteral("아이유 - 좋은 날");
        QTest::newRow("gbk") << QByteArray(QStringEncoder("GB18030").encode(zhou)) << zhou;
        QTest::newRow("big5") << QByteArray(QStringEncoder("Big5").encode(eason)) << eason;
        QTest::newRow("cp949") << QByteArray(QStringEncoder("windows-949").encode(iu)) << iu;
        QTest::newRow("latin-1 western title")
            << QStringLiteral("Café del Mar").toLatin1() << QStringLiteral("Café del Mar");
    }

    void asfTitles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const QString wma = test::toneFile(QStringLiteral("wma"));
        QVERIFY(!wma.isEmpty());
        test::MmshServer server;
        QVERIFY2(server.start(wma, bytes), qPrintable(server.error()));
        PcmRecorder pcm;
        Rig r(pcm);
        r.player.playStation(
            kCaption,
            QStringLiteral("mmsh://127.0.0.1:%1%2").arg(server.port()).arg(server.path()));
        QVERIFY(waitForTone(pcm, 20000));
        const QString expected = QStringLiteral("正在播放：") + shown;
        QTRY_COMPARE_WITH_TIMEOUT(r.player.statusText(), expected, 10000);
        QCOMPARE(r.stripText(), expected);
        QCOMPARE(r.player.title(), shown);
    }

    // MMS over HTTP read by the player itself, from VLC's own server (whose packets are
    // stamped as sent at their presentation time, 2 s of preroll in the header): the tone
    // from its very first sample, whole for three seconds, and no sound thrown away first.
    void mmshSoundWholeFromTheFirstSample()
    {
        const QString wma = test::toneFile(QStringLiteral("wma"));
        QVERIFY(!wma.isEmpty());
        test::MmshServer server;
        QVERIFY2(server.start(wma, QByteArray("MMSH Live")), qPrintable(server.error()));
        PcmRecorder pcm;
        Rig r(pcm);
        // At full volume: libVLC's fresh audio output plays its first ~0.3 s at full volume
        // before the player's volume reaches it, a step this check would count as a break.
        r.player.setVolume(100);
        r.player.playStation(
            kCaption,
            QStringLiteral("mmsh://127.0.0.1:%1%2").arg(server.port()).arg(server.path()));
        QTRY_VERIFY_WITH_TIMEOUT(pcm.frames() > 0, 20000);
        QVERIFY(r.player.session() && r.player.session()->readsStream());
        QTRY_VERIFY_WITH_TIMEOUT(pcm.frames() >= 4 * 44100, 20000);
        const std::vector<int16_t> all = pcm.range(0, 4 * 44100);
        qint64 first = 0;
        while (first < qint64(all.size()) && std::abs(all[size_t(first)]) < 100)
            ++first;
        qInfo("first sound after %lld silent samples", first);
        QVERIFY2(first < 4410, "more than 0.1 s of silence before the tone");
        const ToneCheck c = checkTone(pcm.range(first, first + 3 * 44100), kTone);
        qInfo("tone share >= %.4f, largest break %.4f of the amplitude, rms %.0f", c.worstShare,
              c.worstJump, c.rms);
        QVERIFY2(c.rms > 100, "no sound");
        QVERIFY2(c.worstShare > 0.95, "the tone is not what plays");
        QVERIFY2(c.worstJump < 0.05, "the tone breaks");
        QTRY_COMPARE_WITH_TIMEOUT(r.player.statusText(), QStringLiteral("正在播放：MMSH Live"),
                                  10000);
    }

    // The station's menu group is the hint for titles in a legacy encoding.
    void regionFromTheCatalogue_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("url");
        QTest::addColumn<TitleRegion>("region");
        QTest::newRow("国内电台") << QStringLiteral("北京电台新闻广播")
                                  << QStringLiteral("mms://live.beijing-radio.example/fm1006")
                                  << TitleRegion::Mainland;
        QTest::newRow("not a station")
            << QString() << QStringLiteral("http://127.0.0.1:1/x") << TitleRegion::Unknown;
        // One station of each other top-level group, whatever the catalogue holds.
        for (const auto& [group, region] :
             {std::pair{QStringLiteral("港澳台电台"), TitleRegion::HongKongTaiwan},
              std::pair{QStringLiteral("国外电台"), TitleRegion::Abroad}}) {
            for (const stations::Entry& top : stations::Catalogue::builtIn().topLevel()) {
                if (top.caption.trimmed() != group)
                    continue;
                const stations::Entry* e = &top;
                while (e->isGroup && !e->children.empty())
                    e = &e->children.front();
                QVERIFY(!e->isGroup && e->address);
                QTest::newRow(qPrintable(group)) << e->caption << *e->address << region;
            }
        }
    }

    void regionFromTheCatalogue()
    {
        QFETCH(QString, caption);
        QFETCH(QString, url);
        QFETCH(TitleRegion, region);
        QCOMPARE(RadioPlayer::regionOf(caption, url), region);
    }

    // The same two bytes spell 地方 in GBK and 華源 in Big5: the session's region decides.
    void regionDecidesAmbiguousTitle_data()
    {
        QTest::addColumn<TitleRegion>("region");
        QTest::addColumn<QString>("shown");
        QTest::newRow("mainland") << TitleRegion::Mainland << QStringLiteral("地方");
        QTest::newRow("hong kong, taiwan") << TitleRegion::HongKongTaiwan << QStringLiteral("華源");
    }

    void regionDecidesAmbiguousTitle()
    {
        QFETCH(TitleRegion, region);
        QFETCH(QString, shown);
        test::ScriptServer server;
        QVERIFY(server.start(
            QStringLiteral("stream"),
            streamArgs(m_mp3, {QStringLiteral("--icy-title"), QStringLiteral("地方"),
                               QStringLiteral("--icy-title-encoding"), QStringLiteral("gbk")})));
        PcmRecorder pcm;
        player::EngineConfig engine;
        engine.pcm = pcm.tap();
        player::SessionOptions options;
        options.region = region;
        player::PlayerSession session(
            engine, server.url(QStringLiteral("http"), QStringLiteral("/a.mp3")), nullptr, options);
        QSignalSpy titles(&session, &player::PlayerSession::titleChanged);
        session.start();
        QVERIFY(titles.wait(20000));
        QCOMPARE(titles.first().at(0).toString(), shown);
    }
};

QTEST_MAIN(TestStreamTitles)
#include "tst_streamtitles.moc"
