#pragma once
// MMS over HTTP (MMSH, the Windows Media HTTP streaming protocol): the two requests a
// player sends and the framing of the answers' bodies.
//
// A session is two requests on two connections: the describe request, whose answer
// carries the stream's ASF header, and the play request, which names the streams wanted
// (stream-switch entries) and is answered with the header again and then the data
// packets. A body is a sequence of chunks: '$', a type letter, a 16-bit little-endian
// length, and that many bytes. The header ($H), data ($D) and metadata ($M) chunks begin
// with 8 bytes of their own (sequence number, flags, the length again) before their
// payload; '$E' ends the stream (for a live stream: ask again), '$C' announces a change of
// stream (a server playlist moving on; a new header follows).
//
// Not a socket and no event loop: MmshBody::feed() takes the bytes as they arrive, in
// pieces of any size and cut at any byte.

#include "stream/asf.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUrl>
#include <functional>
#include <optional>

namespace tavirel {

namespace mmsh {

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", new for every player session.
QByteArray newClientGuid();

// The request for the stream's header. `url`: mmsh://, mms:// or http://; its path and
// query go out as they are encoded.
QByteArray describeRequest(const QUrl& url, const QByteArray& clientGuid);
// The request for the stream itself: of `streams` (every stream number the header
// declares) only `keep` is switched on. `clientId`: the describe answer's client-id, if it
// had one.
QByteArray playRequest(const QUrl& url, const QByteArray& clientGuid, const QByteArray& clientId,
                       const QList<int>& streams, int keep);

// The client-id the server gave in a "Pragma: client-id=N" header line; empty if none.
QByteArray clientIdFromPragma(const QList<QByteArray>& pragmaValues);

} // namespace mmsh

class MmshBody
{
public:
    enum class State
    {
        Header, // reading an ASF header ($H chunks, one or several)
        Data,   // a header is in; data packets follow (or a new header: a new stream)
        Ended,  // $E: the server ended the stream
        Failed, // not an MMSH body, or a header that cannot be read
    };

    // Called with each complete header: the bytes as the server sent them (the Header
    // object and the Data object's head; the head is made up when a server leaves it out)
    // and as read. A stream may bring several: after a '$C', or a server playlist moving on.
    using HeaderSink = std::function<void(const QByteArray&, const asf::Header&)>;
    // Receives each data packet, padded and with its send time set (see asf.h), as bytes
    // valid during the call only.
    using PacketSink = std::function<void(QByteArrayView)>;

    void setHeaderSink(HeaderSink sink) { m_headerSink = std::move(sink); }
    void setPacketSink(PacketSink sink) { m_packetSink = std::move(sink); }

    // The answer's body, as it arrives. Once the state is Ended or Failed, further bytes
    // are ignored. A sink must not call feed().
    void feed(QByteArrayView bytes);

    State state() const { return m_state; }
    // The last complete header, as sent and as read.
    const QByteArray& headerBytes() const { return m_header; }
    const asf::Header& header() const { return m_parsed; }
    int headerCount() const { return m_headers; }
    // Data packets delivered so far.
    qint64 packetCount() const { return m_packets; }

    // A header above this is taken as a broken stream.
    static constexpr qsizetype kMaxHeader = 1024 * 1024;

private:
    void chunk(char type, QByteArrayView body);
    bool finishHeader();

    State m_state = State::Header;
    QByteArray m_pending; // an incomplete chunk
    QByteArray m_header;
    asf::Header m_parsed;
    QByteArray m_packet;
    QByteArray m_collected; // the header being assembled
    quint32 m_lastSendTime = 0;
    bool m_haveSendTime = false;
    qint64 m_packets = 0;
    int m_headers = 0;
    bool m_collecting = false; // $H chunks of a header are coming in
    HeaderSink m_headerSink;
    PacketSink m_packetSink;
};

} // namespace tavirel
