/*
 * Passes stream bytes from a writing thread to a blocking reader through one QByteArray guarded by
 * m_mutex, with m_head marking how much of it has been read. room() reports the free space and
 * flags the writer as waiting when there is none. read() fires the room callback once the unread
 * part drops to half the capacity. The reader records in m_readerWants what it waits for, and
 * write() notifies m_ready only when that amount is there. finish() and abort() wake every wait.
 */
#include "stream/audiopipe.h"

#include <algorithm>
#include <cstring>

namespace tavirel {

// A capacity of zero or less becomes 1, so room() can report space once the pipe is drained.
AudioPipe::AudioPipe(qsizetype capacity) : m_capacity(std::max<qsizetype>(capacity, 1))
{
}

qsizetype AudioPipe::room()
{
    std::lock_guard lock(m_mutex);
    // Only unread bytes count against capacity. With 256 KiB capacity, 300 KiB held and m_head at
    // 100 KiB, 200 KiB are unread and 56 KiB are left.
    const qsizetype left = m_capacity - (m_data.size() - m_head);
    if (left <= 0) {
        m_writerWaits = true;
        return 0;
    }
    return left;
}

void AudioPipe::write(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished || m_aborted)
            return;
        // Drop what was read before growing: the buffer stays near its capacity.
        if (m_head > 0 && m_head >= m_data.size() / 2) {
            // With 200 KiB held and m_head at 120 KiB, the 120 KiB already read are removed and 80
            // KiB remain, at offset 0.
            m_data.remove(0, m_head);
            m_head = 0;
        }
        m_data.append(bytes.data(), bytes.size());
        m_total += bytes.size();
        // Wake a waiting read only when what it waits for is there.
        if (m_readerWants == 0 || m_data.size() - m_head < m_readerWants)
            return;
    }
    m_ready.notify_all();
}

void AudioPipe::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_ready.notify_all();
}

void AudioPipe::setRoomCallback(std::function<void()> onRoom)
{
    std::lock_guard lock(m_mutex);
    m_onRoom = std::move(onRoom);
}

qint64 AudioPipe::read(char* into, qint64 maxBytes)
{
    if (maxBytes <= 0)
        return 0;
    std::unique_lock lock(m_mutex);
    const auto has = [this](qsizetype bytes) {
        return m_aborted || m_finished || m_data.size() - m_head >= bytes;
    };
    // Set under the lock before waiting, so a write() that makes even one byte available notifies
    // this read.
    m_readerWants = 1;
    m_ready.wait(lock, [&] { return has(1); });
    const qsizetype batch = qsizetype(std::min<qint64>(maxBytes, kBatchBytes));
    // Batching starts only after kBatchAfter bytes. The wait_for is bounded, so after kBatchWait
    // the read returns whatever is there, even if it is less than the batch.
    if (m_read >= kBatchAfter && !has(batch)) {
        m_readerWants = batch;
        m_ready.wait_for(lock, kBatchWait, [&] { return has(batch); });
    }
    m_readerWants = 0;
    if (m_aborted)
        return -1;
    const qint64 n = std::min<qint64>(maxBytes, m_data.size() - m_head);
    if (n == 0)
        return 0; // finished and drained
    std::memcpy(into, m_data.constData() + m_head, size_t(n));
    m_head += n;
    m_read += n;
    if (m_head == m_data.size()) {
        m_data.clear(); // keeps the allocation
        m_head = 0;
    }
    // Fires the callback once per wait, and only after the unread part is down to half the
    // capacity. The callback runs with the lock still held.
    if (m_writerWaits && m_data.size() - m_head <= m_capacity / 2) {
        m_writerWaits = false;
        if (m_onRoom)
            m_onRoom();
    }
    return n;
}

void AudioPipe::abort()
{
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
        m_data = QByteArray();
        m_head = 0;
    }
    m_ready.notify_all();
}

bool AudioPipe::isAborted()
{
    std::lock_guard lock(m_mutex);
    return m_aborted;
}

qint64 AudioPipe::totalWritten()
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

} // namespace tavirel
