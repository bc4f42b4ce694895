// The sleep timer on a recording target, with a minute of 200 ms and a fade of 100 ms: the
// fade falls step by step, playback stops once, the volume comes back; cancel and change
// undo a fade; a time of day is the next one on the (injected) wall clock.
#include "listener/sleeptimer.h"

#include <QSignalSpy>
#include <QTest>

using tavirel::listener::SleepClock;
using tavirel::listener::SleepTarget;
using tavirel::listener::SleepTimer;

namespace {

struct Target
{
    int volume = 80;
    QList<int> volumes; // every volume set, in order
    int stops = 0;

    SleepTarget functions()
    {
        return {[this] { return volume; },
                [this](int v) {
                    volume = v;
                    volumes << v;
                },
                [this] { ++stops; }};
    }
};

SleepClock shortClock()
{
    SleepClock c;
    c.minuteMs = 200;
    c.fadeMs = 100;
    c.fadeStepMs = 10;
    c.tickMs = 50;
    return c;
}

} // namespace

class TestSleepTimer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fadesThenStopsAndRestores_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("startVolume");
        QTest::newRow("one minute, loud") << 1 << 80;
        QTest::newRow("two minutes, quiet") << 2 << 7;
        QTest::newRow("one minute, silent") << 1 << 0;
    }

    void fadesThenStopsAndRestores()
    {
        QFETCH(int, minutes);
        QFETCH(int, startVolume);
        Target t;
        t.volume = startVolume;
        SleepTimer timer(t.functions(), shortClock());
        QSignalSpy fade(&timer, &SleepTimer::fadeStarted);
        QSignalSpy finished(&timer, &SleepTimer::finished);
        QElapsedTimer clock;
        clock.start();
        timer.startMinutes(minutes);
        QVERIFY(timer.isActive());
        QVERIFY(timer.remainingMs() > 0 && timer.remainingMs() <= minutes * 200);

        QVERIFY(fade.wait(5000));
        // The fade begins no earlier than a fade's length before the end.
        QVERIFY2(clock.elapsed() >= minutes * 200 - 100 - 1,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(finished.wait(5000));
        QVERIFY(clock.elapsed() >= minutes * 200 - 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(t.stops, 1);
        QVERIFY(!timer.isActive());
        QCOMPARE(timer.remainingMs(), 0);
        // Down and never up during the fade, silent at the stop, back afterwards.
        QVERIFY(t.volumes.size() >= 3);
        for (int i = 1; i + 1 < t.volumes.size(); ++i)
            QVERIFY2(t.volumes[i] <= t.volumes[i - 1], qPrintable(QString::number(i)));
        QCOMPARE(t.volumes.at(t.volumes.size() - 2), 0);
        QCOMPARE(t.volumes.last(), startVolume);
        QCOMPARE(t.volume, startVolume);
        if (startVolume >= 7) {
            // Steps in between, not a jump to silence.
            const auto between = std::count_if(t.volumes.begin(), t.volumes.end() - 2,
                                               [&](int v) { return v > 0 && v < startVolume; });
            QVERIFY2(between >= 2, qPrintable(QString::number(between)));
        }
    }

    void cancelOrChangeDuringFade_data()
    {
        QTest::addColumn<bool>("change");
        QTest::newRow("cancel") << false;
        QTest::newRow("change to two minutes") << true;
    }

    void cancelOrChangeDuringFade()
    {
        QFETCH(bool, change);
        Target t;
        SleepTimer timer(t.functions(), shortClock());
        QSignalSpy fade(&timer, &SleepTimer::fadeStarted);
        QSignalSpy finished(&timer, &SleepTimer::finished);
        timer.startMinutes(1);
        QVERIFY(fade.wait(5000));
        QTRY_VERIFY(t.volume < 80);
        if (change)
            timer.startMinutes(2);
        else
            timer.cancel();
        QCOMPARE(t.volume, 80); // back at once
        QCOMPARE(timer.isFading(), false);
        QCOMPARE(timer.isActive(), change);
        if (change) {
            QVERIFY(timer.remainingMs() > 300);
            QVERIFY(finished.wait(5000));
            QCOMPARE(t.stops, 1);
            QCOMPARE(t.volume, 80);
        } else {
            // A timer of the same length, started after the cancel, runs out first: the
            // cancelled one would have stopped playback long before it.
            Target other;
            SleepTimer witness(other.functions(), shortClock());
            QSignalSpy witnessDone(&witness, &SleepTimer::finished);
            witness.startMinutes(1);
            QVERIFY(witnessDone.wait(5000));
            QCOMPARE(t.stops, 0);
            QCOMPARE(finished.size(), 0);
        }
    }

    void zeroMinutesCancels()
    {
        Target t;
        SleepTimer timer(t.functions(), shortClock());
        QSignalSpy active(&timer, &SleepTimer::activeChanged);
        timer.startMinutes(90);
        timer.startMinutes(0);
        QVERIFY(!timer.isActive());
        QCOMPARE(active.size(), 2);
        QCOMPARE(active.last().first().toBool(), false);
    }

    void timeOfDay_data()
    {
        QTest::addColumn<QTime>("now");
        QTest::addColumn<QTime>("at");
        QTest::addColumn<qint64>("wallMs"); // wall-clock time until the stop
        QTest::newRow("later today") << QTime(22, 0) << QTime(23, 30) << qint64(90 * 60'000);
        QTest::newRow("past midnight") << QTime(23, 50) << QTime(0, 5) << qint64(15 * 60'000);
        QTest::newRow("now is tomorrow") << QTime(8, 0) << QTime(8, 0) << qint64(24 * 3600'000);
        QTest::newRow("a second ago")
            << QTime(8, 0, 1) << QTime(8, 0) << qint64(24 * 3600'000 - 1000);
    }

    void timeOfDay()
    {
        QFETCH(QTime, now);
        QFETCH(QTime, at);
        QFETCH(qint64, wallMs);
        Target t;
        SleepClock c; // real minutes: nothing runs out during the test
        c.now = [now] { return QDateTime(QDate(2026, 3, 14), now); };
        SleepTimer timer(t.functions(), c);
        timer.startAt(at);
        QVERIFY(timer.isActive());
        const qint64 left = timer.remainingMs();
        QVERIFY2(left <= wallMs && left > wallMs - 2000, qPrintable(QString::number(left)));
        timer.cancel();
        QCOMPARE(t.stops, 0);
    }

    void formatting_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("rounds up") << qint64(1) << "0:01";
        QTest::newRow("fifteen minutes") << qint64(15 * 60'000) << "15:00";
        QTest::newRow("hour and a half") << qint64(90 * 60'000 - 500) << "1:30:00";
        QTest::newRow("negative") << qint64(-5) << "0:00";
    }

    void formatting()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(SleepTimer::formatRemaining(ms), text);
    }
};

QTEST_GUILESS_MAIN(TestSleepTimer)
#include "tst_sleeptimer.moc"
