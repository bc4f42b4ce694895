/*
 * Reads ASF header and data-packet bytes and rewrites them. parseHeader() walks the child objects
 * that follow the Header object's 30-byte head, keeping fields from File Properties, Stream
 * Properties, bitrate and content-description objects together with their byte offsets.
 * rewriteHeader() parses the same bytes again and uses those offsets to zero the preroll and cut
 * the streams that are not kept. preparePacket() takes one data packet per call; the caller keeps
 * the send-time state between calls, so packets go in the order they arrive.
 */
#include "stream/asf.h"

#include <QtEndian>
#include <array>
#include <cstring>

namespace tavirel::asf {

namespace {

using Guid = std::array<uchar, 16>;

// A GUID as the file stores it: the first three fields little-endian, the rest as written.
constexpr Guid guid(quint32 a, quint16 b, quint16 c, std::array<uchar, 8> d)
{
    // With a = 0x11223344, the first four bytes are 44 33 22 11.
    return {uchar(a), uchar(a >> 8), uchar(a >> 16), uchar(a >> 24),
            uchar(b), uchar(b >> 8), uchar(c),       uchar(c >> 8),
            d[0],     d[1],          d[2],           d[3],
            d[4],     d[5],          d[6],           d[7]};
}

constexpr Guid kHeaderObject =
    guid(0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
constexpr Guid kFileProperties =
    guid(0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
constexpr Guid kStreamProperties =
    guid(0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
constexpr Guid kContentDescription =
    guid(0x75B22633, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
constexpr Guid kStreamBitrateProperties =
    guid(0x7BF875CE, 0x468D, 0x11D1, {0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2});
constexpr Guid kAudioMedia =
    guid(0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});

constexpr qsizetype kObjectHead = 24; // GUID and 64-bit size
constexpr qsizetype kHeaderHead = 30; // and a 32-bit object count, two reserved bytes

bool isGuid(QByteArrayView bytes, qsizetype at, const Guid& g)
{
    // A test whose 16 bytes would reach past the end is simply false.
    return at >= 0 && at + 16 <= bytes.size() && std::memcmp(bytes.data() + at, g.data(), 16) == 0;
}

template <typename T> T le(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<T>(bytes.data() + at);
}

QString utf16le(QByteArrayView bytes)
{
    // An odd byte count drops the last byte: 7 bytes give 3 characters.
    QString s(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i)
        s[i] = QChar(le<quint16>(bytes, 2 * i));
    // Cutting at the first NUL drops the terminator the stored length counts, and anything after
    // it.
    const qsizetype nul = s.indexOf(QChar(0));
    if (nul >= 0)
        s.truncate(nul);
    return s;
}

// Reads the value of a field whose size the 2-bit `type` gives (0: absent, 1: byte,
// 2: word, 3: dword) at `at`, moving `at` on. False when the packet ends first.
bool field(QByteArrayView p, qsizetype& at, int type, quint32& value, qsizetype* where = nullptr)
{
    static constexpr int kSizes[] = {0, 1, 2, 4};
    // The & 3 lets a caller pass the flags byte shifted so that its 2-bit field is lowest. Flags
    // 0x5D >> 5 gives 2, a word.
    const int size = kSizes[type & 3];
    if (where)
        *where = size ? at : -1;
    // Tested before reading, so on failure neither value nor at changes.
    if (at + size > p.size())
        return false;
    value = size == 0   ? 0
            : size == 1 ? uchar(p[at])
            : size == 2 ? le<quint16>(p, at)
                        : le<quint32>(p, at);
    at += size;
    return true;
}

void setField(QByteArray& p, qsizetype at, int type, quint32 value)
{
    // Writes at the width field() read, cutting value to it; type 0 has no bytes, so nothing is
    // written.
    switch (type & 3) {
    case 1:
        p[at] = char(value);
        break;
    case 2:
        qToLittleEndian<quint16>(quint16(value), p.data() + at);
        break;
    case 3:
        qToLittleEndian<quint32>(value, p.data() + at);
        break;
    default:
        break;
    }
}

} // namespace

std::optional<qsizetype> headerObjectSize(QByteArrayView bytes)
{
    if (bytes.size() < kObjectHead || !isGuid(bytes, 0, kHeaderObject))
        return std::nullopt;
    const quint64 size = le<quint64>(bytes, 16);
    // Sizes below the 30-byte head or above 16 MiB are refused, which bounds what a caller buffers
    // before parsing.
    if (size < quint64(kHeaderHead) || size > quint64(16 * 1024 * 1024))
        return std::nullopt;
    return qsizetype(size);
}

std::optional<Header> parseHeader(QByteArrayView bytes)
{
    const std::optional<qsizetype> total = headerObjectSize(bytes);
    // The whole Header object must be in bytes, since every child object is sliced from it.
    if (!total || *total > bytes.size())
        return std::nullopt;
    Header h;
    h.headerObjectSize = *total;
    bool haveFile = false;
    QList<QPair<int, quint32>> declaredRates;
    for (qsizetype at = kHeaderHead; at < *total;) {
        if (at + kObjectHead > *total)
            return std::nullopt;
        const quint64 size = le<quint64>(bytes, at + 16);
        // A size below 24 would not move at past the object head (0 would loop forever), and one
        // past the header's end would slice out of range; both make the header unreadable.
        if (size < quint64(kObjectHead) || size > quint64(*total - at))
            return std::nullopt;
        const QByteArrayView o = bytes.sliced(at, qsizetype(size));
        // The length test covers the reads up to offset 96: flags at 88, packet size at 92.
        if (isGuid(o, 0, kFileProperties) && o.size() >= 104) {
            haveFile = true;
            h.prerollMs = le<quint64>(o, 80);
            // Kept so that rewriteHeader() can zero the preroll in its copy.
            h.prerollOffset = at + 80;
            h.broadcast = (le<quint32>(o, 88) & 1) != 0;
            h.packetSize = le<quint32>(o, 92);
        } else if (isGuid(o, 0, kStreamProperties) && o.size() >= 78) {
            StreamInfo s;
            s.offset = at;
            s.size = o.size();
            s.audio = isGuid(o, 24, kAudioMedia);
            s.number = le<quint16>(o, 72) & 0x7F;
            const quint32 typeLength = le<quint32>(o, 64);
            // WAVEFORMATEX: its average bytes per second, for when no bitrate is declared.
            if (s.audio && typeLength >= 12 && 78 + qsizetype(typeLength) <= o.size())
                s.bitrate = le<quint32>(o, 78 + 8) * 8;
            h.streams.append(s);
        } else if (isGuid(o, 0, kStreamBitrateProperties) && o.size() >= 26) {
            const int count = le<quint16>(o, 24);
            // Each record takes 6 bytes (stream number word, bitrate dword) after the 26-byte
            // head; the loop stops at the object's end even when count claims more.
            for (int i = 0; i < count && 26 + 6 * (i + 1) <= o.size(); ++i)
                declaredRates.append(
                    {le<quint16>(o, 26 + 6 * i) & 0x7F, le<quint32>(o, 26 + 6 * i + 2)});
        } else if (isGuid(o, 0, kContentDescription) && o.size() >= 34) {
            const quint16 titleLength = le<quint16>(o, 24);
            const quint16 authorLength = le<quint16>(o, 26);
            // Both lengths are in bytes; when they do not both fit, title and author stay empty.
            if (34 + titleLength + authorLength <= o.size()) {
                h.title = utf16le(o.sliced(34, titleLength));
                h.author = utf16le(o.sliced(34 + titleLength, authorLength));
            }
        }
        at += qsizetype(size);
    }
    if (!haveFile || h.packetSize == 0 || h.packetSize > 64 * 1024)
        return std::nullopt;
    // Applied after the walk, so a declared bitrate overrides the WAVEFORMATEX estimate in
    // whatever order the objects came; a declared 0 keeps the estimate.
    for (const auto& [number, rate] : declaredRates) {
        for (StreamInfo& s : h.streams)
            if (s.number == number && rate > 0)
                s.bitrate = rate;
    }
    return h;
}

int chooseAudioStream(const Header& header)
{
    const StreamInfo* best = nullptr;
    for (const StreamInfo& s : header.streams)
        if (s.audio && (!best || s.bitrate > best->bitrate))
            best = &s;
    return best ? best->number : 0;
}

QByteArray rewriteHeader(QByteArrayView bytes, int keep)
{
    const std::optional<Header> h = parseHeader(bytes);
    if (!h)
        return bytes.toByteArray();
    QByteArray out = bytes.toByteArray();
    // Written before any removal, while the recorded offsets still match out.
    qToLittleEndian<quint64>(0, out.data() + h->prerollOffset);
    // Back to front, so that the offsets of the objects still to go stay right.
    qsizetype removed = 0;
    int removedObjects = 0;
    for (auto s = h->streams.crbegin(); s != h->streams.crend(); ++s) {
        if (s->number == keep)
            continue;
        // Every Stream Properties object except keep's goes; a keep of 0 removes them all.
        out.remove(s->offset, s->size);
        removed += s->size;
        ++removedObjects;
    }
    if (removedObjects > 0) {
        // Only the header's size and object count change: a size of 5000 with two 100-byte objects
        // removed becomes 4800, and the count drops by 2.
        qToLittleEndian<quint64>(quint64(h->headerObjectSize - removed), out.data() + 16);
        const quint32 count = le<quint32>(QByteArrayView(out), 24);
        qToLittleEndian<quint32>(count - quint32(removedObjects), out.data() + 24);
    }
    return out;
}

bool preparePacket(QByteArray& packet, quint32 packetSize, quint32& lastSendTime,
                   bool& haveLastSendTime)
{
    // Longer than the header says is no packet the demuxer could keep its step with.
    if (packet.size() > qsizetype(packetSize))
        packet.truncate(packetSize);
    // A 1000-byte packet with packetSize 1024 gets 24 zero bytes.
    const qsizetype added = qsizetype(packetSize) - packet.size();
    if (added > 0)
        packet.append(added, '\0');
    const QByteArrayView p(packet);
    qsizetype at = 0;
    if (p.isEmpty())
        return false;
    // Bit 7 marks error correction data, and the low nibble is its length, which is skipped along
    // with this byte: 0x82 puts at at 3.
    if (uchar(p[0]) & 0x80) // error correction data: its flags byte says how long
        at = 1 + (uchar(p[0]) & 0x0F);
    if (at + 2 > p.size())
        return false;
    const int flags = uchar(p[at]);
    const int property = uchar(p[at + 1]);
    at += 2;
    quint32 length = 0, sequence = 0, padding = 0;
    qsizetype paddingAt = -1;
    // Length type in bits 5-6, sequence in bits 1-2, padding in bits 3-4 of flags, read in the
    // order the fields follow each other in the packet.
    if (!field(p, at, flags >> 5, length) || !field(p, at, flags >> 1, sequence) ||
        !field(p, at, flags >> 3, padding, &paddingAt))
        return false;
    // Send time (4 bytes) and duration (2) follow; the send time's position is kept so it can be
    // overwritten at the end.
    const qsizetype sendTimeAt = at;
    at += 6; // send time, duration
    const bool multiple = flags & 1;
    if (multiple) {
        // With multiple payloads a count byte follows, and its low 6 bits must not be zero.
        if (at >= p.size() || (uchar(p[at]) & 0x3F) == 0)
            return false;
        ++at;
    }
    // The first payload: its presentation time.
    if (at >= p.size())
        return false;
    ++at; // stream number
    quint32 objectNumber = 0, objectOffset = 0, replicated = 0;
    // The property byte sizes these three fields the same way the flags byte sized the earlier
    // ones.
    if (!field(p, at, property >> 4, objectNumber) || !field(p, at, property >> 2, objectOffset) ||
        !field(p, at, property, replicated))
        return false;
    quint32 presentation = 0;
    // With 8 or more replicated bytes, the presentation time is read 4 bytes in.
    if (replicated >= 8 && at + 8 <= p.size())
        presentation = le<quint32>(p, at + 4);
    else if (replicated == 1) // a compressed payload: the offset field is the time
        presentation = objectOffset;
    else
        return false;

    // The padding the server left out goes into the padding length where the demuxer
    // would otherwise take it as payload (no packet length, one payload).
    if (added > 0 && length == 0 && !multiple && paddingAt >= 0) {
        const int type = (flags >> 3) & 3;
        // The raised padding must still fit the field: a byte field with padding 200 and 60 added
        // would exceed 255, so it stays as it was.
        const quint64 limit = type == 1 ? 0xFF : type == 2 ? 0xFFFF : 0xFFFFFFFF;
        if (quint64(padding) + quint64(added) <= limit)
            setField(packet, paddingAt, type, padding + quint32(added));
    }
    // Send times never go back: a payload presented before the previous packet's time gets that
    // time instead.
    if (haveLastSendTime && presentation < lastSendTime)
        presentation = lastSendTime;
    qToLittleEndian<quint32>(presentation, packet.data() + sendTimeAt);
    // Carried into the next call for the next packet.
    lastSendTime = presentation;
    haveLastSendTime = true;
    return true;
}

} // namespace tavirel::asf
