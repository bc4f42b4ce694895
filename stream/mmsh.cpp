#include "stream/mmsh.h"

#include "stream/httpprobe.h"

#include <QUuid>
#include <QtEndian>
#include <algorithm>
#include <iterator>

namespace tavirel {

namespace mmsh {

namespace {

// Servers tell Windows Media players by this name (some answer nothing else).
const QByteArray kUserAgent = QByteArrayLiteral("NSPlayer/7.10.0.3059");

// The Data object's head as the header's end: GUID, size (unknown for a live stream),
// file ID, packet count, and the two reserved bytes.
QByteArray dataObjectHead()
{
    static const uchar kGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    QByteArray head(50, '\0');
    std::copy(std::begin(kGuid), std::end(kGuid), head.begin());
    qToLittleEndian<quint64>(50, head.data() + 16);
    head[48] = 1;
    head[49] = 1;
    return head;
}

} // namespace

QByteArray newClientGuid()
{
    return QUuid::createUuid().toByteArray(QUuid::WithBraces);
}

QByteArray describeRequest(const QUrl& url, const QByteArray& clientGuid)
{
    return httpGetRequest(url, kUserAgent,
                          "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,"
                          "request-context=1,max-duration=0\r\n"
                          "Pragma: xClientGUID=" +
                              clientGuid + "\r\n");
}

QByteArray playRequest(const QUrl& url, const QByteArray& clientGuid, const QByteArray& clientId,
                       const QList<int>& streams, int keep)
{
    QByteArray extra = "Pragma: no-cache,rate=1.000000,stream-time=0,"
                       "stream-offset=4294967295:4294967295,request-context=2,max-duration=0\r\n"
                       "Pragma: xClientGUID=" +
                       clientGuid + "\r\n";
    if (!clientId.isEmpty())
        extra += "Pragma: client-id=" + clientId + "\r\n";
    // Entry "ffff:N:0": stream N in full; "ffff:N:2": stream N not at all.
    QByteArray entries;
    for (const int number : streams)
        entries += "ffff:" + QByteArray::number(number) + (number == keep ? ":0 " : ":2 ");
    extra +=
        "Pragma: xPlayStrm=1\r\nPragma: stream-switch-count=" + QByteArray::number(streams.size()) +
        "\r\nPragma: stream-switch-entry=" + entries.trimmed() + "\r\n";
    return httpGetRequest(url, kUserAgent, extra);
}

QByteArray clientIdFromPragma(const QList<QByteArray>& pragmaValues)
{
    for (const QByteArray& value : pragmaValues) {
        for (const QByteArray& part : value.split(',')) {
            const QByteArray p = part.trimmed();
            if (p.toLower().startsWith("client-id="))
                return p.mid(10).trimmed();
        }
    }
    return {};
}

} // namespace mmsh

void MmshBody::feed(QByteArrayView bytes)
{
    if (m_state == State::Ended || m_state == State::Failed)
        return;
    m_pending.append(bytes);
    qsizetype at = 0;
    while (m_state != State::Ended && m_state != State::Failed && m_pending.size() - at >= 4) {
        if (m_pending[at] != '$') {
            m_state = State::Failed;
            break;
        }
        const char type = m_pending[at + 1];
        const qsizetype length = qFromLittleEndian<quint16>(m_pending.constData() + at + 2);
        if (m_pending.size() - at < 4 + length)
            break;
        chunk(type, QByteArrayView(m_pending).sliced(at + 4, length));
        at += 4 + length;
    }
    m_pending.remove(0, at);
}

void MmshBody::chunk(char type, QByteArrayView body)
{
    // Header, data and metadata chunks: 8 bytes of framing before the payload.
    const QByteArrayView payload = body.size() >= 8 ? body.sliced(8) : QByteArrayView();
    switch (type) {
    case 'H':
        if (!m_collecting)
            m_collected.clear();
        m_collecting = true;
        m_collected.append(payload);
        if (m_collected.size() > kMaxHeader) {
            m_state = State::Failed;
            return;
        }
        if (const std::optional<qsizetype> size = asf::headerObjectSize(m_collected);
            size && m_collected.size() >= *size + 50)
            finishHeader();
        return;
    case 'D':
        if (m_collecting && !finishHeader())
            return;
        if (m_state != State::Data)
            return; // no header yet: the packet could not be read
        m_packet = payload.toByteArray();
        asf::preparePacket(m_packet, m_parsed.packetSize, m_lastSendTime, m_haveSendTime);
        ++m_packets;
        if (m_packetSink)
            m_packetSink(m_packet);
        return;
    case 'E':
        m_state = State::Ended;
        return;
    case 'C': // a new stream: its header comes next
        m_collecting = false;
        return;
    default: // '$M' metadata and others: nothing the player needs
        return;
    }
}

// The header assembled so far is all there is. False when it cannot be read.
bool MmshBody::finishHeader()
{
    m_collecting = false;
    const std::optional<qsizetype> size = asf::headerObjectSize(m_collected);
    const std::optional<asf::Header> parsed =
        size && m_collected.size() >= *size ? asf::parseHeader(m_collected) : std::nullopt;
    if (!parsed) {
        m_state = State::Failed;
        return false;
    }
    if (m_collected.size() < *size + 50)
        m_collected = m_collected.left(*size) + mmsh::dataObjectHead();
    else
        m_collected.truncate(*size + 50);
    m_header = m_collected;
    m_parsed = *parsed;
    m_haveSendTime = false;
    ++m_headers;
    m_state = State::Data;
    if (m_headerSink)
        m_headerSink(m_header, m_parsed);
    return true;
}

} // namespace tavirel
