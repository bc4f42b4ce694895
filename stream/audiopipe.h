#pragma once
// The bytes of a stream between the thread that reads them off the network and libVLC's
// input thread, which plays them. Bounded: the network side takes no more off its socket
// than there is room for, so a paused player pushes back on the server through TCP
// instead of filling memory.
//
// Threads: any two. write(), finish() and room() are the network side's; read() is the
// player's and blocks; abort() may come from anywhere and ends every wait at once, so
// that a player being stopped is never held by a read waiting for the network.

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tavirel {

class AudioPipe
{
public:
    static constexpr qsizetype kDefaultCapacity = 256 * 1024; // 16 s of a 128 kbps stream
    static constexpr qsizetype kBatchBytes = 4096;            // 0.25 s of a 128 kbps stream
    static constexpr std::chrono::milliseconds kBatchWait{50};
    // No batching before this much was read: the player fills its cache at the start as
    // fast as the bytes come, so that batching costs no time to first sound.
    static constexpr qint64 kBatchAfter = 64 * 1024;

    explicit AudioPipe(qsizetype capacity = kDefaultCapacity);
    AudioPipe(const AudioPipe&) = delete;
    AudioPipe& operator=(const AudioPipe&) = delete;

    qsizetype capacity() const { return m_capacity; }

    // The network side. Room left; when 0, the writer stops taking bytes off its socket,
    // and `onRoom` (see setRoomCallback) tells it when half the pipe is free again.
    qsizetype room();
    // Appends the bytes (the writer keeps within room(); more is kept all the same).
    // Ignored after finish() or abort().
    void write(QByteArrayView bytes);
    // No more bytes will come: read() returns what is left, then 0.
    void finish();
    // `onRoom` runs on the reading thread with the pipe's lock held: it must only post
    // (a queued QMetaObject::invokeMethod) and never call back into the pipe. The writer
    // sets it to nullptr before it goes, after which it is never called.
    void setRoomCallback(std::function<void()> onRoom);

    // The player's side. Waits until there are bytes, the end, or an abort; copies up to
    // maxBytes into `into`. Returns the count, 0 at the end, -1 once aborted. Once
    // kBatchAfter bytes were read, a read with fewer bytes than it asks for (up to
    // kBatchBytes) waits up to kBatchWait for more: a stream that arrives in small packets
    // then wakes the player a few times a second instead of once a packet, and the writer
    // wakes it only when the batch is there.
    qint64 read(char* into, qint64 maxBytes);

    // Ends the pipe for both sides: a read waiting returns -1 at once, and so does every
    // read after it; writes are dropped. Any thread, any number of times.
    void abort();
    bool isAborted();
    // Bytes written in all (for tests and diagnostics).
    qint64 totalWritten();

private:
    const qsizetype m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    QByteArray m_data;
    qsizetype m_head = 0; // bytes of m_data already read
    bool m_finished = false;
    bool m_aborted = false;
    bool m_writerWaits = false;  // the writer found no room and waits for onRoom
    qsizetype m_readerWants = 0; // a read waits until this many bytes are there (0: none)
    qint64 m_total = 0;
    qint64 m_read = 0; // bytes read in all
    std::function<void()> m_onRoom;
};

} // namespace tavirel
