// The embedded player against real loopback servers: every address form reaches libVLC and
// plays (PCM captured through libVLC's amem), status texts, controls, failures, and that
// the UI thread never waits.

#include "app/radioapp.h"
#include "widgets/mediaplayer.h"
#include "support/streamservers.h"
#include "support/uigap.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>

using namespace tavirel;
using tavirel::player::State;

namespace {

bool anyDialogShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (qobject_cast<QDialog*>(w) || qobject_cast<QMenu*>(w)))
            return true;
    return QApplication::activePopupWidget() != nullptr;
}

// The volume the output was last set to is `v`. libVLC hands amem a float computed from the
// percentage, which need not be the float literal: compared exactly, a check of 0.8 retried
// until its timeout ran out (15 s a time) and passed only on QCOMPARE's fuzzy comparison.
bool outputVolumeIs(const test::PcmCapture& pcm, float v)
{
    return std::abs(pcm.lastVolume() - v) < 0.001f;
}

// Records every status text the player shows.
struct StatusLog
{
    explicit StatusLog(MediaPlayer& p)
    {
        QObject::connect(&p, &MediaPlayer::statusChanged, &p,
                         [this](State, const QString& t) { texts << t; });
    }
    QStringList texts;
};

} // namespace

class TestMediaPlayer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::MmshServer> m_mmsh;
    std::unique_ptr<test::ScriptServer> m_mmshFront; // logs paths, forwards to m_mmsh
    std::unique_ptr<test::ScriptServer> m_mp3;
    std::unique_ptr<test::ScriptServer> m_mp3b; // 880 Hz
    std::unique_ptr<test::ScriptServer> m_ogg;
    QTemporaryDir m_tmp;

    std::unique_ptr<MediaPlayer> makePlayer(test::PcmCapture& pcm)
    {
        MediaPlayerOptions o;
        o.pcm = pcm.tap();
        auto p = std::make_unique<MediaPlayer>(nullptr, o);
        p->resize(302, 335);
        return p;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString mp3 = test::toneFile(QStringLiteral("mp3"));
        const QString mp3b = test::toneFile(QStringLiteral("mp3"), 880);
        const QString ogg = test::toneFile(QStringLiteral("ogg"));
        const QString wma = test::toneFile(QStringLiteral("wma"));
        QVERIFY(!mp3.isEmpty() && !mp3b.isEmpty() && !ogg.isEmpty() && !wma.isEmpty());

        m_mmsh = std::make_unique<test::MmshServer>();
        QVERIFY2(m_mmsh->start(wma), qPrintable(m_mmsh->error()));
        m_mmshFront = std::make_unique<test::ScriptServer>();
        QVERIFY(
            m_mmshFront->start(QStringLiteral("proxy"),
                               {QStringLiteral("--upstream-port"), QString::number(m_mmsh->port()),
                                QStringLiteral("--upstream-path"), m_mmsh->path()}));

        m_mp3 = std::make_unique<test::ScriptServer>();
        QVERIFY(m_mp3->start(QStringLiteral("stream"),
                             {QStringLiteral("--file"), mp3, QStringLiteral("--content-type"),
                              QStringLiteral("audio/mpeg"), QStringLiteral("--icy-title"),
                              QStringLiteral("测试节目 Song")}));
        m_mp3b = std::make_unique<test::ScriptServer>();
        QVERIFY(m_mp3b->start(QStringLiteral("stream"),
                              {QStringLiteral("--file"), mp3b, QStringLiteral("--content-type"),
                               QStringLiteral("audio/mpeg")}));
        m_ogg = std::make_unique<test::ScriptServer>();
        QVERIFY(m_ogg->start(QStringLiteral("stream"),
                             {QStringLiteral("--file"), ogg, QStringLiteral("--content-type"),
                              QStringLiteral("application/ogg")}));
    }

    void cleanupTestCase()
    {
        m_mmshFront.reset();
        m_mmsh.reset();
        m_mp3.reset();
        m_mp3b.reset();
        m_ogg.reset();
    }

    // At start: no address, nothing plays, volume 50, not muted, no menu on a right-click.
    void startState()
    {
        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        p->show();
        QCOMPARE(p->url(), QString());
        QCOMPARE(p->state(), State::Idle);
        QVERIFY(p->session() == nullptr);
        QCOMPARE(p->volume(), 50);
        QVERIFY(!p->isMuted());
        auto* vol = p->findChild<QSlider*>(QStringLiteral("volumeSlider"));
        QVERIFY(vol);
        QCOMPARE(vol->value(), 50);
        QTest::qWait(500);
        QCOMPARE(pcm.frames(), 0);

        // The strip sits in the player's bottom rows, 62 px tall.
        QCOMPARE(p->controlStrip()->geometry(), QRect(0, 271, 301, 62));

        // Every control has a name for assistive tools and takes keyboard focus.
        for (QWidget* w : p->controlStrip()->findChildren<QWidget*>()) {
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QSlider*>(w))
                QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(w->objectName()));
        }

        // A right-click opens no menu.
        for (QWidget* w :
             {static_cast<QWidget*>(p.get()), p->controlStrip(), static_cast<QWidget*>(vol)}) {
            QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5),
                                 w->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(w, &ev);
            QTest::qWait(50);
            QVERIFY(!anyDialogShown());
        }
    }

    // Every address form reaches libVLC intact, the request arrives as sent, the tone plays.
    void playsTone_data()
    {
        QTest::addColumn<QString>("server"); // which server: mmsh, mp3, ogg, mmshdirect
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<QString>("expectedTarget"); // as the server saw it

        const QString cn = QStringLiteral("/%E4%BA%A4%E9%80%9A");
        QTest::newRow("mms path") << "mmsh"
                                  << "mms"
                                  << "/fm1006"
                                  << "/fm1006";
        QTest::newRow("mms no path") << "mmsh"
                                     << "mms"
                                     << ""
                                     << "/";
        QTest::newRow("mms bare slash") << "mmsh"
                                        << "mms"
                                        << "/"
                                        << "/";
        QTest::newRow("mms query bitrate") << "mmsh"
                                           << "mms"
                                           << "/News?WMContentBitrate=28800"
                                           << "/News?WMContentBitrate=28800";
        QTest::newRow("mms bare query") << "mmsh"
                                        << "mms"
                                        << "/live?free_rki"
                                        << "/live?free_rki";
        QTest::newRow("mms base64 query") << "mmsh"
                                          << "mms"
                                          << "/s?aWQ9MTIzJmtleT1hYmM="
                                          << "/s?aWQ9MTIzJmtleT1hYmM=";
        QTest::newRow("mms chinese path") << "mmsh"
                                          << "mms"
                                          << "/交通" << cn;
        QTest::newRow("mms ampersand path") << "mmsh"
                                            << "mms"
                                            << "/traf/&h=65&w=336"
                                            << "/traf/&h=65&w=336";
        QTest::newRow("MMS capitals") << "mmsh"
                                      << "MMS"
                                      << "/AM954"
                                      << "/AM954";
        QTest::newRow("mmsh") << "mmsh"
                              << "mmsh"
                              << "/FMLive"
                              << "/FMLive";
        QTest::newRow("http mp3") << "mp3"
                                  << "http"
                                  << "/live.mp3"
                                  << "/live.mp3";
        QTest::newRow("http ogg") << "ogg"
                                  << "http"
                                  << "/live.ogg?x=1"
                                  << "/live.ogg?x=1";
    }

    void playsTone()
    {
        QFETCH(QString, server);
        QFETCH(QString, scheme);
        QFETCH(QString, pathAndQuery);
        QFETCH(QString, expectedTarget);
        test::ScriptServer* srv = server == QLatin1String("mmsh")  ? m_mmshFront.get()
                                  : server == QLatin1String("mp3") ? m_mp3.get()
                                                                   : m_ogg.get();
        const int before = srv->requests().size();

        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        StatusLog log(*p);
        const QString url = srv->url(scheme, pathAndQuery);
        QElapsedTimer t;
        t.start();
        p->setUrl(url);
        QVERIFY2(t.elapsed() < 100, "setUrl must return at once");
        QCOMPARE(p->url(), url);
        QVERIFY(pcm.waitForTone(440, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(p->state(), State::Playing, 10000);
        QVERIFY(log.texts.contains(QStringLiteral("正在连接…")));
        static const QRegularExpression buffering(QStringLiteral("^正在缓冲 \\d{1,3}%$"));
        QVERIFY2(!log.texts.filter(buffering).isEmpty(), qPrintable(log.texts.join(u'|')));
        // libVLC holds the address exactly as it was put.
        QCOMPARE(p->session()->engineAddress(), url);
        QVERIFY(p->statusText().startsWith(QStringLiteral("正在播放")));

        const QStringList reqs = srv->requests().mid(before);
        QVERIFY2(reqs.contains(expectedTarget), qPrintable(reqs.join(QLatin1Char(' '))));
        // Volume 50, not muted, rate 1, as the output sees it.
        QCOMPARE(pcm.lastVolume(), 0.5f);
        QVERIFY(!pcm.lastMute());
        QCOMPARE(p->session()->engineRate(), 1.0);
        // A live stream has no position to seek to.
        QVERIFY(!p->findChild<QSlider*>(QStringLiteral("positionSlider"))->isEnabled());
    }

    // Forms that the loopback servers cannot play still reach libVLC unchanged.
    void addressReachesEngineIntact_data()
    {
        QTest::addColumn<QString>("url");
        const quint16 port = test::refusedPort();
        const QString base = QStringLiteral("127.0.0.1:%1").arg(port);
        QTest::newRow("mmst") << QStringLiteral("mmst://%1/fm1006").arg(base);
        QTest::newRow("mmsh capitals") << QStringLiteral("MMSH://%1/FMLive").arg(base);
        QTest::newRow("spaces kept") << QStringLiteral("mms://%1/a b").arg(base);
        QTest::newRow("percent kept") << QStringLiteral("mms://%1/%E4%BA%A4?x=%20").arg(base);
        QTest::newRow("fragment") << QStringLiteral("http://%1/index.html#1").arg(base);
    }

    void addressReachesEngineIntact()
    {
        QFETCH(QString, url);
        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        p->setUrl(url);
        QCOMPARE(p->url(), url);
        QTRY_VERIFY_WITH_TIMEOUT(!p->session() || !p->session()->engineAddress().isEmpty() ||
                                     p->state() == State::Failed,
                                 5000);
        QVERIFY(p->session());
        QCOMPARE(p->session()->engineAddress(), url);
    }

    // The ICY now-playing title shows in the status line.
    void showsStreamTitle()
    {
        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        p->setUrl(m_mp3->url(QStringLiteral("http"), QStringLiteral("/title.mp3")));
        QVERIFY(pcm.waitForTone(440, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(p->statusText(), QStringLiteral("正在播放：测试节目 Song"),
                                  10000);
        QCOMPARE(p->findChild<QLabel*>(QStringLiteral("statusLabel"))->text(), p->statusText());
    }

    // Two quick puts leave the second playing; the first one's events are ignored.
    void secondOfTwoQuickPutsPlays()
    {
        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        const QString a = m_mp3->url(QStringLiteral("http"), QStringLiteral("/a.mp3"));
        const QString b = m_mp3b->url(QStringLiteral("http"), QStringLiteral("/b.mp3"));
        p->setUrl(a);
        const quint64 genA = p->generation();
        p->setUrl(b);
        QVERIFY(p->generation() != genA);
        QCOMPARE(p->url(), b);
        QVERIFY(pcm.waitForTone(880, 20000));
        QTest::qWait(1500);
        QVERIFY(pcm.toneShare(880) > 0.5);
        QVERIFY(pcm.toneShare(440) < 0.05);
        QCOMPARE(p->state(), State::Playing);
        QCOMPARE(p->session()->address(), b);
    }

    // The same address again starts it again.
    void sameAddressTwiceRestarts()
    {
        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        const QString url = m_mp3b->url(QStringLiteral("http"), QStringLiteral("/again.mp3"));
        const int before = m_mp3b->requests().count(QStringLiteral("/again.mp3"));
        p->setUrl(url);
        QVERIFY(pcm.waitForTone(880, 20000));
        const quint64 gen = p->generation();
        const qint64 frames = pcm.frames();
        p->setUrl(url);
        QVERIFY(p->generation() != gen);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_mp3b->requests().count(QStringLiteral("/again.mp3")) >= before + 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(p->state(), State::Playing, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(pcm.frames() > frames + 44100, 15000);
        QVERIFY(pcm.waitForTone(880, 5000));
    }

    // A stream whose server goes away ends: the attempt reports ended(), the strip shows
    // it stopped, and the sound stops.
    void serverGoingAwayEndsAttempt()
    {
        test::ScriptServer srv;
        QVERIFY(srv.start(QStringLiteral("stream"),
                          {QStringLiteral("--file"), test::toneFile(QStringLiteral("mp3")),
                           QStringLiteral("--content-type"), QStringLiteral("audio/mpeg")}));
        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        QSignalSpy attempts(p.get(), &MediaPlayer::attemptStarted);
        p->setUrl(srv.url(QStringLiteral("http"), QStringLiteral("/going.mp3")));
        QCOMPARE(attempts.size(), 1);
        QSignalSpy ended(p->session(), &player::PlayerSession::ended);
        QSignalSpy failed(p->session(), &player::PlayerSession::failed);
        QVERIFY(pcm.waitForTone(440, 20000));
        srv.stop();
        QVERIFY(ended.wait(20000));
        QCOMPARE(failed.size(), 0);
        QCOMPARE(p->state(), State::Stopped);
        QCOMPARE(p->statusText(), QStringLiteral("已停止"));
        QTest::qWait(500);
        const qint64 frames = pcm.frames();
        QTest::qWait(1000);
        QCOMPARE(pcm.frames(), frames);
    }

    // Strip: mute, volume, stop and play again, pause of a live stream.
    void controls()
    {
        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        p->show();
        p->setUrl(m_mp3->url(QStringLiteral("http"), QStringLiteral("/controls.mp3")));
        QVERIFY(pcm.waitForTone(440, 20000));

        auto* mute = p->findChild<QAbstractButton*>(QStringLiteral("muteButton"));
        auto* vol = p->findChild<QSlider*>(QStringLiteral("volumeSlider"));
        auto* stop = p->findChild<QAbstractButton*>(QStringLiteral("stopButton"));
        auto* play = p->findChild<QAbstractButton*>(QStringLiteral("playPauseButton"));
        QVERIFY(mute && vol && stop && play);

        mute->click();
        QVERIFY(p->isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(pcm.lastMute(), 5000);
        QCOMPARE(mute->accessibleName(), QStringLiteral("取消静音"));
        mute->click();
        QTRY_VERIFY_WITH_TIMEOUT(!pcm.lastMute(), 5000);

        // Keyboard: the volume slider takes arrow keys.
        vol->setFocus();
        QTest::keyClick(vol, Qt::Key_Left);
        QCOMPARE(p->volume(), 45);
        QTRY_VERIFY2_WITH_TIMEOUT(outputVolumeIs(pcm, 0.45f),
                                  qPrintable(QString::number(pcm.lastVolume())), 5000);
        vol->setValue(80);
        QCOMPARE(p->volume(), 80);
        QTRY_VERIFY2_WITH_TIMEOUT(outputVolumeIs(pcm, 0.8f),
                                  qPrintable(QString::number(pcm.lastVolume())), 5000);

        stop->click();
        QCOMPARE(p->state(), State::Stopped);
        QCOMPARE(p->statusText(), QStringLiteral("已停止"));
        QTest::qWait(700);
        const qint64 stopped = pcm.frames();
        QTest::qWait(1000);
        QCOMPARE(pcm.frames(), stopped);

        // Play after stop plays the same address again, at the volume set before.
        QCOMPARE(play->accessibleName(), QStringLiteral("播放"));
        play->setFocus();
        QTest::keyClick(play, Qt::Key_Space);
        QVERIFY(pcm.waitForTone(440, 20000));
        QTRY_VERIFY2_WITH_TIMEOUT(outputVolumeIs(pcm, 0.8f),
                                  qPrintable(QString::number(pcm.lastVolume())), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(play->accessibleName(), QStringLiteral("暂停"), 5000);

        // A live stream cannot pause: pausing stops it.
        play->click();
        QTRY_VERIFY_WITH_TIMEOUT(p->state() == State::Stopped || p->state() == State::Paused, 5000);
        QTest::qWait(700);
        const qint64 paused = pcm.frames();
        QTest::qWait(1000);
        QCOMPARE(pcm.frames(), paused);
    }

    // The position reaches the UI thread only for a stream that can seek, and only when it
    // moves: a file of known length moves the slider a few times a second; a live stream,
    // whose position libVLC reports as the same value over and over (HTTP) or as a figure
    // that creeps on from bytes received (MMS), does not wake the UI thread for it at all.
    void positionOnlyWhenItMoves_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("live HTTP") << "http";
        QTest::newRow("live MMSH") << "mmsh";
        QTest::newRow("file of known length") << "file";
    }

    void positionOnlyWhenItMoves()
    {
        QFETCH(QString, kind);
        test::ScriptServer file;
        QString url;
        if (kind == QLatin1String("http")) {
            url = m_mp3->url(QStringLiteral("http"), QStringLiteral("/position.mp3"));
        } else if (kind == QLatin1String("mmsh")) {
            url = m_mmshFront->url(QStringLiteral("mmsh"), QStringLiteral("/position"));
        } else {
            QVERIFY(file.start(QStringLiteral("file"),
                               {QStringLiteral("--file"), test::toneFile(QStringLiteral("mp3")),
                                QStringLiteral("--content-type"), QStringLiteral("audio/mpeg")}));
            url = file.url(QStringLiteral("http"), QStringLiteral("/tone.mp3"));
        }
        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        auto* slider = p->findChild<QSlider*>(QStringLiteral("positionSlider"));
        QVERIFY(slider);
        p->setUrl(url);
        QVERIFY(pcm.waitForTone(440, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(p->state(), State::Playing, 10000);
        QSignalSpy moves(p->session(), &player::PlayerSession::positionChanged);
        QTest::qWait(3000);
        if (kind != QLatin1String("file")) {
            QCOMPARE(moves.count(), 0);
            QVERIFY(!slider->isEnabled());
            QCOMPARE(slider->value(), 0);
        } else {
            // 3 s of a 60 s file: about 0.05 further, in posts at most 4 a second.
            QVERIFY2(moves.count() >= 3 && moves.count() <= 13,
                     qPrintable(QString::number(moves.count())));
            const double last = moves.last().at(0).toDouble();
            QVERIFY2(last > 0.02 && last < 0.5, qPrintable(QString::number(last)));
            QVERIFY(slider->isEnabled());
            QVERIFY2(slider->value() > 20, qPrintable(QString::number(slider->value())));
        }
    }

    // Failures give a clear status quickly, open no dialog, and leave the strip usable.
    void failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<QStringList>("accepted"); // status texts that describe the failure

        QTest::newRow("refused port") << ""
                                      << "/fm" << QStringList{QStringLiteral("无法播放：服务器拒绝连接")};
        QTest::newRow("refused port mms") << "mms-refused"
                                          << "/fm" << QStringList{QStringLiteral("无法播放：服务器拒绝连接")};
        QTest::newRow("garbage bytes")
            << "garbage"
            << "/x" << QStringList{QStringLiteral("无法播放：服务器答复无效"), QStringLiteral("无法播放：不是音频流")};
        QTest::newRow("web page with fragment")
            << "page"
            << "/index.html#1" << QStringList{QStringLiteral("无法播放：不是音频流")};
        QTest::newRow("flash movie")
            << "swf"
            << "/radio/player.swf" << QStringList{QStringLiteral("无法播放：不是音频流")};
    }

    void failures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, pathAndQuery);
        QFETCH(QStringList, accepted);

        test::ScriptServer srv;
        QString url;
        if (mode.isEmpty() || mode == QLatin1String("mms-refused")) {
            url = QStringLiteral("%1://127.0.0.1:%2%3")
                      .arg(mode.isEmpty() ? QStringLiteral("http") : QStringLiteral("mms"))
                      .arg(test::refusedPort())
                      .arg(pathAndQuery);
        } else if (mode == QLatin1String("swf")) {
            QVERIFY(m_tmp.isValid());
            QFile swf(m_tmp.filePath(QStringLiteral("player.swf")));
            QVERIFY(swf.open(QIODevice::WriteOnly));
            QByteArray movie("FWS\x0a");
            for (int i = 0; i < 20000; ++i)
                movie.append(char((i * 7919) & 0xff));
            swf.write(movie);
            swf.close();
            QVERIFY(srv.start(QStringLiteral("file"),
                              {QStringLiteral("--file"), swf.fileName(),
                               QStringLiteral("--content-type"),
                               QStringLiteral("application/x-shockwave-flash")}));
            url = srv.url(QStringLiteral("http"), pathAndQuery);
        } else {
            QVERIFY(srv.start(mode));
            url = srv.url(QStringLiteral("http"), pathAndQuery);
        }

        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        p->show();
        QElapsedTimer t;
        t.start();
        p->setUrl(url);
        QTRY_COMPARE_WITH_TIMEOUT(p->state(), State::Failed, 2000);
        qInfo("%s: \"%s\" after %lld ms", qPrintable(url), qPrintable(p->statusText()),
              t.elapsed());
        QVERIFY2(accepted.contains(p->statusText()), qPrintable(p->statusText()));
        QVERIFY(!anyDialogShown());
        QCOMPARE(pcm.frames(), 0);

        // The strip stays usable: volume, mute and play still respond.
        auto* vol = p->findChild<QSlider*>(QStringLiteral("volumeSlider"));
        vol->setValue(20);
        QCOMPARE(p->volume(), 20);
        auto* play = p->findChild<QAbstractButton*>(QStringLiteral("playPauseButton"));
        QVERIFY(play->isEnabled());
        play->click(); // tries the same address again
        QVERIFY(p->state() == State::Connecting || p->state() == State::Failed);
        QTRY_COMPARE_WITH_TIMEOUT(p->state(), State::Failed, 2000);
    }

    // A server that accepts and never answers leaves the attempt connecting; a policy on
    // top (a watchdog) can end it with its own reason, which the strip then shows.
    void silentServerCanBeGivenUp()
    {
        test::ScriptServer silent;
        QVERIFY(silent.start(QStringLiteral("silent")));
        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        p->setUrl(silent.url(QStringLiteral("mms"), QStringLiteral("/quiet")));
        QVERIFY(silent.waitForRequests(1, 10000));
        QTest::qWait(1000);
        QCOMPARE(p->state(), State::Connecting);
        QSignalSpy failed(p->session(), &player::PlayerSession::failed);
        p->session()->giveUp(Failure::ConnectTimeout);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(p->state(), State::Failed);
        QCOMPARE(p->statusText(), QStringLiteral("无法播放：连接超时"));
        QCOMPARE(pcm.frames(), 0);
    }

    // The UI thread never waits: many puts at servers that hang or refuse.
    void uiThreadStaysFree()
    {
        test::ScriptServer silent;
        QVERIFY(silent.start(QStringLiteral("silent")));
        const quint16 refused = test::refusedPort();
        test::PcmCapture pcm;
        auto p = makePlayer(pcm);
        p->show();

        // One put first, so that a one-off start-up cost (fonts for the status line, the
        // engine's plugins) is not counted as a stall.
        p->setUrl(QStringLiteral("http://127.0.0.1:%1/first").arg(test::refusedPort()));
        QTRY_COMPARE_WITH_TIMEOUT(p->state(), State::Failed, 5000);

        test::UiGapMeter gaps;
        gaps.start();

        qint64 worstPut = 0;
        for (int i = 0; i < 200; ++i) {
            const QString url =
                i % 2 ? QStringLiteral("mms://127.0.0.1:%1/silent%2").arg(silent.port()).arg(i)
                      : QStringLiteral("http://127.0.0.1:%1/refused%2").arg(refused).arg(i);
            QElapsedTimer put;
            put.start();
            p->setUrl(url);
            worstPut = std::max(worstPut, put.elapsed());
            QTest::qWait(25);
        }
        QTest::qWait(1000);
        gaps.stop();
        qInfo("200 puts: worst put %lld ms, worst event-loop gap %lld ms (%lld ms less waiting for "
              "a CPU), teardowns pending %d",
              worstPut, gaps.worstGap(), gaps.worstOwnGap(),
              player::PlayerSession::pendingTeardowns());
        // The thread may wait for a CPU while other processes run (two cores, parallel
        // builds); what counts is that it was never busy or blocked for longer.
        QVERIFY2(gaps.worstOwnGap() <= test::StallLimitMs,
                 qPrintable(QString::number(gaps.worstOwnGap())));
        if (!gaps.runQueueKnown())
            QVERIFY2(gaps.worstGap() <= test::StallLimitMs,
                     qPrintable(QString::number(gaps.worstGap())));
        QVERIFY(silent.requests().size() > 0);
        p.reset();
        QVERIFY(MediaPlayer::waitForTeardown(10000));
    }

    // Closing Form1 while a station plays stops the sound, and the process ends.
    void closingForm1StopsSoundAndEnds()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--close-form1-child"),
                     m_mp3->url(QStringLiteral("http"), QStringLiteral("/close.mp3"))});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY(child.waitForFinished(90000));
        const QByteArray out = child.readAll();
        qInfo("%s", out.constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(out.contains("PCM FLOWING"));
        QVERIFY(out.contains("PCM STOPPED"));
        QVERIFY(out.contains("EVENT LOOP ENDED"));
    }
};

// The child of closingForm1StopsSoundAndEnds: the program's start-up with a captured
// output, a station put, then Form1 closed the way its close button does.
static int closeForm1Child(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    test::PcmCapture pcm;
    MainWindowConfig config;
    config.player.pcm = pcm.tap();
    config.advertisementAddress = QStringLiteral("about:blank");
    RadioApp radio(config);
    QObject::connect(&radio, &RadioApp::finished, &app, &QApplication::quit);
    radio.start();
    radio.mainWindow()->player()->setUrl(QString::fromUtf8(argv[2]));
    int rc = 1;
    QTimer::singleShot(0, [&] {
        if (!pcm.waitForTone(440, 30000)) {
            printf("no tone\n");
            app.exit(2);
            return;
        }
        printf("PCM FLOWING\n");
        fflush(stdout);
        radio.mainWindow()->close();
        // Whatever the output had queued drains within a moment; after that, silence.
        QTest::qWait(500);
        const qint64 frames = pcm.frames();
        QTest::qWait(1000);
        if (pcm.frames() == frames) {
            printf("PCM STOPPED\n");
            rc = 0;
        } else {
            printf("PCM still flowing: %lld frames\n", pcm.frames() - frames);
        }
        fflush(stdout);
    });
    const int loop = app.exec();
    printf("EVENT LOOP ENDED %d\n", loop);
    fflush(stdout);
    if (!MediaPlayer::waitForTeardown(500)) {
        printf("teardown still busy; ending without it\n");
        fflush(stdout);
        _exit(rc);
    }
    return rc;
}

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--close-form1-child") == 0)
        return closeForm1Child(argc, argv);
    QApplication app(argc, argv);
    TestMediaPlayer tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_mediaplayer.moc"
