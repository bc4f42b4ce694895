// The strip's one line for every status: what each text must carry, not its wording.

#include "player/status.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using tavirel::Failure;
using tavirel::Fault;
using tavirel::player::failureText;
using tavirel::player::State;
using tavirel::player::Status;
using tavirel::player::statusText;
using tavirel::player::Step;

namespace {

QList<Failure> allFailures()
{
    QList<Failure> all;
    for (int k = int(Failure::None) + 1; k <= int(Failure::StreamLost); ++k)
        all << Failure(k);
    return all;
}

bool hasDigit(const QString& s)
{
    static const QRegularExpression digit(QStringLiteral("\\d"));
    return s.contains(digit);
}

} // namespace

class TestPlayerStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every fault reads as something of its own: no empty text, no two kinds alike, and a
    // failed status says the fault's words after one common lead.
    void everyFaultHasWordsOfItsOwn()
    {
        QSet<QString> seen;
        const QString lead = statusText({.state = State::Failed});
        QVERIFY(!lead.isEmpty());
        for (Failure kind : allFailures()) {
            const QString why = failureText(Fault{kind, 7});
            QVERIFY2(!why.isEmpty(), tavirel::failureName(kind));
            QVERIFY2(!seen.contains(why), qPrintable(why));
            seen.insert(why);
            const QString line = statusText({.state = State::Failed, .fault = Fault{kind, 7}});
            QCOMPARE(line, lead + why);
        }
        QVERIFY(failureText(Fault{}).isEmpty());
    }

    // The detail of a fault is in its text, for the kinds that have one; others show none.
    void faultDetails_data()
    {
        QTest::addColumn<Failure>("kind");
        QTest::addColumn<int>("detail");
        QTest::addColumn<bool>("shown");
        QTest::newRow("http status") << Failure::HttpStatus << 404 << true;
        QTest::newRow("redirect limit") << Failure::TooManyRedirects << 5 << true;
        QTest::newRow("playlist size") << Failure::PlaylistTooLarge << 512 << true;
        QTest::newRow("playlist depth") << Failure::PlaylistTooDeep << 3 << true;
        QTest::newRow("refused") << Failure::ConnectionRefused << 404 << false;
        QTest::newRow("not audio") << Failure::NotAudio << 512 << false;
    }
    void faultDetails()
    {
        QFETCH(Failure, kind);
        QFETCH(int, detail);
        QFETCH(bool, shown);
        const QString text = failureText(Fault{kind, detail});
        QCOMPARE(text.contains(QString::number(detail)), shown);
    }

    // The numbers and titles a status carries appear in its line, and only when they apply.
    void carriedValues()
    {
        const QString title = QStringLiteral("周杰伦 - 晴天 'live'; 100%");
        const QString playing = statusText({.state = State::Playing, .title = title});
        QVERIFY(playing.endsWith(title));
        const QString plain = statusText({.state = State::Playing});
        QVERIFY(!plain.isEmpty());
        QVERIFY(playing.startsWith(plain));
        // Without a title of its own the station's caption names what plays; the stream's
        // title wins over it; a caption of blanks names nothing.
        const QString station = QStringLiteral("中央人民广播电台 ");
        const QString named = statusText({.state = State::Playing, .station = station});
        QVERIFY2(named.startsWith(plain) && named.endsWith(station.trimmed()), qPrintable(named));
        QCOMPARE(statusText({.state = State::Playing, .title = title, .station = station}),
                 playing);
        QCOMPARE(statusText({.state = State::Playing, .station = QStringLiteral("  ")}), plain);
        // The title the station's playlist gives what plays comes between the two: the
        // stream's own title wins over it, and it wins over the caption.
        const QString entry = QStringLiteral("陳奕迅 - 十年");
        const QString listed =
            statusText({.state = State::Playing, .entryTitle = entry, .station = station});
        QVERIFY2(listed.startsWith(plain) && listed.endsWith(entry), qPrintable(listed));
        QCOMPARE(
            statusText(
                {.state = State::Playing, .title = title, .entryTitle = entry, .station = station}),
            playing);
        QCOMPARE(
            statusText(
                {.state = State::Playing, .entryTitle = QStringLiteral(" "), .station = station}),
            named);
        QVERIFY(!statusText({.state = State::Paused, .entryTitle = entry}).contains(entry));

        QVERIFY(statusText({.state = State::Buffering, .bufferPercent = 37}).contains(u"37%"));
        QVERIFY(!hasDigit(statusText({.state = State::Buffering, .bufferPercent = 100})));
        QVERIFY(!hasDigit(statusText({.state = State::Buffering})));

        QVERIFY(statusText({.state = State::Reconnecting, .secondsLeft = 16}).contains(u"16"));
        // A countdown never shows 0 seconds while it still waits.
        QVERIFY(statusText({.state = State::Reconnecting, .secondsLeft = 0}).contains(u"1"));

        QVERIFY(statusText({.state = State::Connecting, .step = Step::Fallback, .candidate = 3})
                    .contains(u"3"));
        // A title only shows while playing.
        QVERIFY(!statusText({.state = State::Stopped, .title = title}).contains(title));
    }

    // Every state but Idle says something, and no two states or connection steps read alike.
    void statesReadApart()
    {
        QSet<QString> seen;
        const QList<Status> all{
            {.state = State::Connecting, .step = Step::First},
            {.state = State::Connecting, .step = Step::NextAddress},
            {.state = State::Connecting, .step = Step::Fallback, .candidate = 2},
            {.state = State::Connecting, .step = Step::Reconnect},
            {.state = State::Buffering},
            {.state = State::Playing},
            {.state = State::Paused},
            {.state = State::Reconnecting, .secondsLeft = 4},
            {.state = State::Stopped},
            {.state = State::Failed, .fault = Fault{Failure::NotAudio}},
        };
        for (const Status& s : all) {
            const QString text = statusText(s);
            QVERIFY(!text.isEmpty());
            QVERIFY2(!seen.contains(text), qPrintable(text));
            seen.insert(text);
        }
        QVERIFY(statusText({}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPlayerStatus)
#include "tst_playerstatus.moc"
