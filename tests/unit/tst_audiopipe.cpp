// The pipe between the network thread and libVLC's input thread: bounded, in order, and
// ended at once by an abort whoever waits.

#include "stream/audiopipe.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace tavirel;
using namespace std::chrono_literals;

class TestAudioPipe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Bytes come out in order across reads of any size; once finished, what is left is
    // read and then the end (0).
    void inOrderThenEnd()
    {
        AudioPipe pipe(64);
        pipe.write("abcdef");
        pipe.write("ghij");
        pipe.finish();
        pipe.write("dropped");
        char buf[16];
        QCOMPARE(pipe.read(buf, 4), 4);
        QCOMPARE(QByteArray(buf, 4), QByteArray("abcd"));
        QCOMPARE(pipe.read(buf, 16), 6);
        QCOMPARE(QByteArray(buf, 6), QByteArray("efghij"));
        QCOMPARE(pipe.read(buf, 16), 0);
        QCOMPARE(pipe.totalWritten(), 10);
    }

    // The writer sees no room once the capacity is used, and hears of room only once a
    // reader has made half of it free.
    void roomIsBoundedAndAnnounced()
    {
        AudioPipe pipe(100);
        std::atomic<int> announced{0};
        pipe.setRoomCallback([&announced] { ++announced; });
        QCOMPARE(pipe.room(), 100);
        pipe.write(QByteArray(100, 'x'));
        QCOMPARE(pipe.room(), 0);
        char buf[100];
        QCOMPARE(pipe.read(buf, 40), 40);
        QCOMPARE(announced.load(), 0); // 60 left: more than half
        QCOMPARE(pipe.read(buf, 10), 10);
        QCOMPARE(announced.load(), 1);
        QCOMPARE(pipe.room(), 50);
        QCOMPARE(pipe.read(buf, 50), 50);
        QCOMPARE(announced.load(), 1); // the writer had not asked again
        pipe.setRoomCallback(nullptr);
    }

    // A read waiting for bytes returns -1 at once when the pipe is aborted from another
    // thread (the player stopping), and so does every read after.
    void abortEndsAWaitingRead()
    {
        AudioPipe pipe;
        auto reader = std::async(std::launch::async, [&pipe] {
            char buf[8];
            return pipe.read(buf, 8);
        });
        QCOMPARE(reader.wait_for(100ms), std::future_status::timeout); // it waits
        pipe.abort();
        QCOMPARE(reader.wait_for(5s), std::future_status::ready);
        QCOMPARE(reader.get(), -1);
        char buf[8];
        pipe.write("late");
        QCOMPARE(pipe.read(buf, 8), -1);
        QVERIFY(pipe.isAborted());
    }

    // A reader waiting wakes for bytes written on another thread.
    void writeWakesAWaitingRead()
    {
        AudioPipe pipe;
        auto reader = std::async(std::launch::async, [&pipe] {
            char buf[8];
            const qint64 n = pipe.read(buf, 8);
            return QByteArray(buf, int(std::max<qint64>(n, 0)));
        });
        pipe.write("tone");
        QCOMPARE(reader.wait_for(5s), std::future_status::ready);
        QCOMPARE(reader.get(), QByteArray("tone"));
    }
};

QTEST_GUILESS_MAIN(TestAudioPipe)
#include "tst_audiopipe.moc"
