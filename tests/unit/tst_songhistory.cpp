// Songs heard and typed addresses: the two UI-free models behind 最近播放 and 打开地址….
#include "listener/address.h"
#include "listener/songhistory.h"

#include <QSignalSpy>
#include <QTest>

using tavirel::listener::checkAddress;
using tavirel::listener::HeardSong;
using tavirel::listener::SongHistory;

// Exercises SongHistory's dropping of repeats, its cap, its line format and clearing, and
// checkAddress's acceptance and refusal of typed addresses.
class TestSongHistory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Sixty distinct titles, each sent twice in a row one second apart: the repeat with the same
    // station and title is dropped, so changed fires once per title (60 times, not 120).
    void keepsNewestFiftyDistinct()
    {
        SongHistory h;
        QSignalSpy changed(&h, &SongHistory::changed);
        const QDateTime t0(QDate(2026, 12, 13), QTime(23, 0));
        for (int i = 0; i < 60; ++i) {
            h.add(QStringLiteral("电台"), QStringLiteral("歌 %1").arg(i), t0.addSecs(i));
            // The stream repeats its title: not a new song.
            h.add(QStringLiteral("电台"), QStringLiteral("歌 %1").arg(i), t0.addSecs(i + 1));
        }
        QCOMPARE(changed.size(), 60);
        // Only the newest fifty survive, newest first: titles 59 down to 10, with the ten oldest
        // (0 to 9) pushed out.
        QCOMPARE(h.songs().size(), 50);
        QCOMPARE(h.songs().first().title, QStringLiteral("歌 59"));
        QCOMPARE(h.songs().last().title, QStringLiteral("歌 10"));
        // The kept time is that of the first add (t0 + 59 s), not the repeat's t0 + 60 s, so a
        // repeat does not refresh the entry.
        QCOMPARE(h.songs().first().time, t0.addSecs(59));
    }

    // Only a repeat of the newest entry is dropped: going back to an older title, or the same
    // title on another station, makes a new entry. A blank title is not added, and whitespace is
    // folded before comparing, so " x\n y " and "x y" count as one song.
    void addsWhatCounts_data()
    {
        QTest::addColumn<QStringList>("adds"); // station|title pairs
        QTest::addColumn<QStringList>("kept"); // lines, newest first, without the time
        QTest::newRow("empty title") << QStringList{"A|", "A|   "} << QStringList{};
        QTest::newRow("same title, other station")
            << QStringList{"A|x", "B|x"} << QStringList{"B – x", "A – x"};
        QTest::newRow("back to an older title")
            << QStringList{"A|x", "A|y", "A|x"} << QStringList{"A – x", "A – y", "A – x"};
        QTest::newRow("spaces and line breaks folded")
            << QStringList{"A| x\n y ", "A|x y"} << QStringList{"A – x y"};
        QTest::newRow("no station name") << QStringList{"|x"} << QStringList{"x"};
    }

    void addsWhatCounts()
    {
        QFETCH(QStringList, adds);
        QFETCH(QStringList, kept);
        SongHistory h;
        for (const QString& a : adds)
            h.add(a.section(QLatin1Char('|'), 0, 0), a.section(QLatin1Char('|'), 1));
        QStringList lines;
        for (const HeardSong& s : h.songs())
            lines << SongHistory::line(s).mid(10);
        QCOMPARE(lines, kept);
    }

    void copiedText()
    {
        SongHistory h;
        const QDateTime t(QDate(2026, 12, 13), QTime(23, 4, 11));
        h.add(QStringLiteral("中央人民广播电台"), QStringLiteral("月亮代表我的心"), t);
        h.add(QStringLiteral("Radio"), QStringLiteral("Song"), t.addSecs(65));
        // allText lists lines newest first, joined by a line break with none at the end; the
        // second song is 65 s later, so 23:04:11 + 65 s = 23:05:16.
        QCOMPARE(h.allText(), QStringLiteral("23:05:16  Radio – Song\n"
                                             "23:04:11  中央人民广播电台 – 月亮代表我的心"));
        // With no title, the station name alone is what is playing; with neither, the result is
        // empty.
        QCOMPARE(SongHistory::nowPlaying(QStringLiteral("台"), QString()), QStringLiteral("台"));
        QCOMPARE(SongHistory::nowPlaying(QString(), QString()), QString());
        h.clear();
        QCOMPARE(h.allText(), QString());
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("url");   // empty: refused
        QTest::addColumn<QString>("error"); // a part of the refusal's words
        QTest::newRow("http") << "http://127.0.0.1:8000/live"
                              << "http://127.0.0.1:8000/live"
                              << "";
        QTest::newRow("https, pasted with spaces") << "  https://radio.example.org/a.pls\n"
                                                   << "https://radio.example.org/a.pls"
                                                   << "";
        QTest::newRow("mms") << "mms://media.example.net/radio"
                             << "mms://media.example.net/radio"
                             << "";
        // Scheme and host come back in lower case, while the path keeps its case.
        QTest::newRow("upper-case scheme") << "HTTP://Example.COM/x"
                                           << "http://example.com/x"
                                           << "";
        // A missing scheme is taken as http, and a port given without one stays in place.
        QTest::newRow("no scheme") << "radio.example.com/live"
                                   << "http://radio.example.com/live"
                                   << "";
        QTest::newRow("host and port, no scheme") << "radio.example.com:8000/live"
                                                  << "http://radio.example.com:8000/live"
                                                  << "";
        QTest::newRow("empty") << "   "
                               << ""
                               << "没有输入地址";
        QTest::newRow("words") << "some words here"
                               << ""
                               << "不是网络地址";
        QTest::newRow("file") << "file:///etc/passwd"
                              << ""
                              << "不能打开 file:";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << ""
                                    << "不能打开 javascript:";
        QTest::newRow("ftp") << "ftp://example.com/a.mp3"
                             << ""
                             << "不能打开 ftp:";
        QTest::newRow("no host") << "http://"
                                 << ""
                                 << "不是有效的网络地址";
        QTest::newRow("control character") << QString("http://a.b/\x01x") << ""
                                           << "控制字符";
        QTest::newRow("bad port") << "http://a.b:99999999/x"
                                  << ""
                                  << "不是有效的网络地址";
    }

    void addresses()
    {
        QFETCH(QString, input);
        QFETCH(QString, url);
        QFETCH(QString, error);
        const auto check = checkAddress(input);
        QCOMPARE(check.ok(), error.isEmpty());
        QCOMPARE(check.url.toString(), url);
        // Accepted rows expect an empty error, which every string contains, so only ok() and the
        // url decide those rows.
        QVERIFY2(check.error.contains(error), qPrintable(check.error));
    }
};

QTEST_GUILESS_MAIN(TestSongHistory)
#include "tst_songhistory.moc"
