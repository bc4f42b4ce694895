// MMS over HTTP without a network: the ASF header read and rewritten for the demuxer, data
// packets padded and retimed, the chunks of an answer in pieces of any size, and the two
// requests.

#include "stream/asf.h"
#include "stream/mmsh.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

using namespace tavirel;

namespace {

// Lays out a GUID in ASF byte order: the first three fields little-endian, then the last 8 bytes
// as given.
QByteArray guidBytes(quint32 a, quint16 b, quint16 c, QByteArray rest)
{
    QByteArray g(8, '\0');
    qToLittleEndian<quint32>(a, g.data());
    qToLittleEndian<quint16>(b, g.data() + 4);
    qToLittleEndian<quint16>(c, g.data() + 6);
    return g + rest;
}

const QByteArray kHeaderGuid =
    guidBytes(0x75B22630, 0x668E, 0x11CF, QByteArray::fromHex("A6D900AA0062CE6C"));
const QByteArray kFileGuid =
    guidBytes(0x8CABDCA1, 0xA947, 0x11CF, QByteArray::fromHex("8EE400C00C205365"));
const QByteArray kStreamGuid =
    guidBytes(0xB7DC0791, 0xA9B7, 0x11CF, QByteArray::fromHex("8EE600C00C205365"));
const QByteArray kAudioGuid =
    guidBytes(0xF8699E40, 0x5B4D, 0x11CF, QByteArray::fromHex("A8FD00805F5C442B"));
const QByteArray kVideoGuid =
    guidBytes(0xBC19EFC0, 0x5B4D, 0x11CF, QByteArray::fromHex("A8FD00805F5C442B"));
const QByteArray kContentGuid =
    guidBytes(0x75B22633, 0x668E, 0x11CF, QByteArray::fromHex("A6D900AA0062CE6C"));
const QByteArray kBitrateGuid =
    guidBytes(0x7BF875CE, 0x468D, 0x11D1, QByteArray::fromHex("8D82006097C9A2B2"));
const QByteArray kDataGuid =
    guidBytes(0x75B22636, 0x668E, 0x11CF, QByteArray::fromHex("A6D900AA0062CE6C"));

template <typename T> QByteArray le(T v)
{
    QByteArray b(sizeof(T), '\0');
    qToLittleEndian<T>(v, b.data());
    return b;
}

// An ASF object is a 16-byte id, a 64-bit size that counts its own 24-byte head, then the body. A
// 10-byte body gives a size of 34.
QByteArray object(const QByteArray& guid, const QByteArray& body)
{
    return guid + le<quint64>(24 + body.size()) + body;
}

QByteArray fileProperties(quint32 packetSize, quint64 preroll)
{
    // The packet size is written twice, and the flags word is set to 1. readsTheHeader expects a
    // broadcast header with this packet size and preroll.
    QByteArray body = QByteArray(16, 'f') + le<quint64>(0) + le<quint64>(0) +
                      le<quint64>(0xFFFFFFFF) + le<quint64>(0) + le<quint64>(0) +
                      le<quint64>(preroll) + le<quint32>(1) + le<quint32>(packetSize) +
                      le<quint32>(packetSize) + le<quint32>(128000);
    return object(kFileGuid, body);
}

// An audio stream's bytes per second go into its WAVEFORMATEX.
QByteArray streamProperties(int number, bool audio, quint32 bytesPerSecond)
{
    QByteArray type;
    if (audio)
        type = le<quint16>(0x161) + le<quint16>(2) + le<quint32>(44100) +
               le<quint32>(bytesPerSecond) + le<quint16>(2973) + le<quint16>(16) + le<quint16>(0);
    else
        type = QByteArray(40, 'v');
    // The stream number goes into the 16-bit flags field, after the type-specific data's length.
    QByteArray body = (audio ? kAudioGuid : kVideoGuid) + QByteArray(16, 'e') + le<quint64>(0) +
                      le<quint32>(type.size()) + le<quint32>(0) + le<quint16>(number) +
                      le<quint32>(0) + type;
    return object(kStreamGuid, body);
}

// UTF-16LE with a terminating zero unit: "T" becomes 4 bytes, and an empty string becomes 2.
QByteArray utf16(const QString& s)
{
    QByteArray out;
    for (const QChar c : s)
        out += le<quint16>(c.unicode());
    return out + le<quint16>(0);
}

QByteArray contentDescription(const QString& title, const QString& author)
{
    const QByteArray t = utf16(title), a = utf16(author);
    // Title and author lengths are in bytes, terminator included. The three other description
    // strings are empty (length 0).
    return object(kContentGuid, le<quint16>(t.size()) + le<quint16>(a.size()) + le<quint16>(0) +
                                    le<quint16>(0) + le<quint16>(0) + t + a);
}

// A count, then one (stream number, bits per second) pair per stream. choosesTheLoudestAudio shows
// these declared rates outrank rates from the format.
QByteArray bitrates(const QList<QPair<int, quint32>>& rates)
{
    QByteArray body = le<quint16>(rates.size());
    for (const auto& [n, r] : rates)
        body += le<quint16>(n) + le<quint32>(r);
    return object(kBitrateGuid, body);
}

QByteArray header(const QList<QByteArray>& objects, bool dataHead = true)
{
    QByteArray children;
    for (const QByteArray& o : objects)
        children += o;
    // The 30-byte head is 24 bytes of object head, a 4-byte child count and 2 more bytes. Its size
    // counts the children, but not the Data head that follows.
    QByteArray h = kHeaderGuid + le<quint64>(30 + children.size()) + le<quint32>(objects.size()) +
                   QByteArray("\x01\x02", 2) + children;
    if (dataHead)
        h += kDataGuid + le<quint64>(50) + QByteArray(16, 'f') + le<quint64>(0) +
             QByteArray("\x01\x01", 2);
    return h;
}

// A data packet as a server sends it, without its padding: error correction, one payload
// of stream `stream` with an 8-byte replicated data (object size, presentation time), no
// packet length field, a byte of padding length.
QByteArray packet(int stream, quint32 sendTime, quint32 presentation, const QByteArray& payload,
                  quint8 padding = 0)
{
    // Three bytes of error correction come before the flags. Everything up to the payload totals
    // 27 bytes, which preparesPackets relies on.
    QByteArray p("\x82\x00\x00", 3);
    p += char(0x08);    // padding length: a byte; no packet length, one payload
    p += char(0x5D);    // replicated data: byte; offset: dword; object number: byte
    p += char(padding); // padding length
    // The send time lands at offset 6, where sendTimeOf reads it, followed by a 2-byte duration.
    p += le<quint32>(sendTime) + le<quint16>(0);
    // The stream number goes in the low bits, with the high bit set.
    p += char(0x80 | stream);
    // Object number 7, offset 0, then 8 bytes of replicated data.
    p += char(7) + le<quint32>(0) + char(8);
    p += le<quint32>(payload.size()) + le<quint32>(presentation);
    return p + payload;
}

QByteArray chunk(char type, const QByteArray& payload, bool framing = true)
{
    // With framing, the payload gets an 8-byte prefix whose last field repeats its length plus 8.
    // A 327-byte packet thus gives a 335-byte chunk body after the "$", the type and the 16-bit
    // length.
    QByteArray body = framing ? le<quint32>(0) + QByteArray("\x00\x0C", 2) +
                                    le<quint16>(quint16(payload.size() + 8)) + payload
                              : payload;
    return QByteArray("$") + type + le<quint16>(quint16(body.size())) + body;
}

quint32 sendTimeOf(const QByteArray& p)
{
    return qFromLittleEndian<quint32>(p.constData() + 6);
}

} // namespace

class TestMmsh : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheHeader()
    {
        const QByteArray h =
            header({fileProperties(3200, 3000), streamProperties(1, true, 4000),
                    contentDescription(QStringLiteral("午夜电台"), QStringLiteral("Tavirel"))});
        const std::optional<asf::Header> parsed = asf::parseHeader(h);
        QVERIFY(parsed);
        QCOMPARE(parsed->packetSize, 3200u);
        QCOMPARE(parsed->prerollMs, 3000u);
        QVERIFY(parsed->broadcast);
        QCOMPARE(parsed->streams.size(), 1);
        QCOMPARE(parsed->streams[0].number, 1);
        QVERIFY(parsed->streams[0].audio);
        QCOMPARE(parsed->streams[0].bitrate, 32000u);
        QCOMPARE(parsed->title, QStringLiteral("午夜电台"));
        QCOMPARE(parsed->author, QStringLiteral("Tavirel"));
        QCOMPARE(asf::headerObjectSize(h), h.size() - 50);
    }

    void refusesBrokenHeaders_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = header({fileProperties(3200, 3000), streamProperties(1, true, 1)});
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("web page") << QByteArray("<html><body>Not here</body></html>");
        // Cutting 60 bytes removes the 50-byte Data head plus 10 bytes of the header object, so
        // its declared size runs past the end.
        QTest::newRow("cut short") << good.left(good.size() - 60);
        QByteArray overrun = good;
        // Offset 30 + 16 is the first child's size field: past the header's 30-byte head and the
        // child's 16-byte id.
        qToLittleEndian<quint64>(5000, overrun.data() + 30 + 16); // first child runs past the end
        QTest::newRow("child runs past the end") << overrun;
        QTest::newRow("no file properties") << header({streamProperties(1, true, 1)});
        // A zero packet size is refused; survivesMangledInput requires every accepted size to lie
        // in 1 to 64 KiB.
        QTest::newRow("packet size 0") << header({fileProperties(0, 0)});
    }

    void refusesBrokenHeaders()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!asf::parseHeader(bytes));
        // Rewriting leaves what it cannot read as it is.
        QCOMPARE(asf::rewriteHeader(bytes, 1), bytes);
    }

    // Several streams: the audio of the highest bitrate, declared or from its format.
    void choosesTheLoudestAudio_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("chosen");
        QTest::newRow("one audio")
            << header({fileProperties(100, 0), streamProperties(3, true, 1)}) << 3;
        // Stream 3's 8000 bytes per second (64000 bits) beat 6000 and 4000; video stream 2 is
        // never a candidate.
        QTest::newRow("format rates")
            << header({fileProperties(100, 0), streamProperties(1, true, 4000),
                       streamProperties(2, false, 0), streamProperties(3, true, 8000),
                       streamProperties(4, true, 6000)})
            << 3;
        // Declared rates put stream 1 at 128000 over stream 2's 20000, although the formats rank
        // stream 2 higher.
        QTest::newRow("declared rates win")
            << header({fileProperties(100, 0), streamProperties(1, true, 4000),
                       streamProperties(2, true, 8000), bitrates({{1, 128000}, {2, 20000}})})
            << 1;
        // 0 stands for no audio stream to choose.
        QTest::newRow("video only")
            << header({fileProperties(100, 0), streamProperties(1, false, 0)}) << 0;
    }

    void choosesTheLoudestAudio()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, chosen);
        const std::optional<asf::Header> parsed = asf::parseHeader(bytes);
        QVERIFY(parsed);
        QCOMPARE(asf::chooseAudioStream(*parsed), chosen);
    }

    void rewritesTheHeader()
    {
        const QByteArray h =
            header({fileProperties(3200, 2000), streamProperties(1, true, 4000),
                    streamProperties(2, false, 0), streamProperties(3, true, 16000),
                    contentDescription(QStringLiteral("Title"), QString())});
        // Keeping stream 3 drops the other stream objects and zeroes the preroll, while the title
        // and packet size pass through.
        const QByteArray out = asf::rewriteHeader(h, 3);
        const std::optional<asf::Header> parsed = asf::parseHeader(out);
        QVERIFY(parsed);
        QCOMPARE(parsed->prerollMs, 0u);
        QCOMPARE(parsed->packetSize, 3200u);
        QCOMPARE(parsed->streams.size(), 1);
        QCOMPARE(parsed->streams[0].number, 3);
        QCOMPARE(parsed->title, QStringLiteral("Title"));
        // The object count follows, and the Data object's head is still at the end.
        QCOMPARE(qFromLittleEndian<quint32>(out.constData() + 24), 3u);
        QCOMPARE(out.size(), parsed->headerObjectSize + 50);
        QCOMPARE(out.right(50), h.right(50));
    }

    // A short packet is padded to the header's size, the padding counted where the demuxer
    // would take it for payload, and its send time becomes its payload's presentation time.
    void preparesPackets()
    {
        const QByteArray payload(700, 'a');
        // 27 head bytes + 700 payload bytes = 727 sent. Padding to 800 adds 73 zero bytes, so the
        // padding length becomes 3 + 73 = 76, and the send time becomes the presentation time
        // 11430.
        QByteArray p = packet(1, 9430, 11430, payload, 3);
        const qsizetype sent = p.size();
        // The last send time and its flag carry from one packet to the next, as a reader would
        // keep them.
        quint32 last = 0;
        bool haveLast = false;
        QVERIFY(asf::preparePacket(p, 800, last, haveLast));
        QCOMPARE(p.size(), 800);
        QCOMPARE(sendTimeOf(p), 11430u);
        QCOMPARE(uchar(p[5]), uchar(3 + 800 - sent));
        QVERIFY(p.mid(sent).count('\0') == p.size() - sent);
        QCOMPARE(p.mid(sent - payload.size(), payload.size()), payload);

        // Never back in time: an earlier presentation keeps the last send time.
        QByteArray q = packet(1, 9500, 11000, payload);
        QVERIFY(asf::preparePacket(q, 1000, last, haveLast));
        QCOMPARE(sendTimeOf(q), 11430u);

        // A full packet stays as long as it is.
        QByteArray full = packet(1, 0, 500, QByteArray(1000 - 27, 'b'));
        QCOMPARE(full.size(), 1000);
        QVERIFY(asf::preparePacket(full, 1000, last, haveLast));
        QCOMPARE(full.size(), 1000);

        // What cannot be read is only padded.
        QByteArray junk("\x82\x00", 2);
        // Two bytes cannot be read, so preparePacket returns false but still pads to 64.
        QVERIFY(!asf::preparePacket(junk, 64, last, haveLast));
        QCOMPARE(junk.size(), 64);
    }

    // An answer as the server sends it, fed in pieces of every size: the same header and
    // the same packets come out.
    void readsChunksInAnyPieces_data()
    {
        QTest::addColumn<int>("piece");
        // Pieces from 1 byte up to more than the whole answer, so chunk heads, framing and packets
        // are all split at many points.
        for (int piece : {1, 3, 7, 64, 1000, 100000})
            QTest::addRow("%d", piece) << piece;
    }

    void readsChunksInAnyPieces()
    {
        QFETCH(int, piece);
        const QByteArray h = header({fileProperties(800, 2000), streamProperties(1, true, 4000),
                                     contentDescription(QStringLiteral("T"), QString())});
        QByteArray body;
        // The header in three $H chunks, as servers split long headers.
        body += chunk('H', h.left(40)) + chunk('H', h.mid(40, 100)) + chunk('H', h.mid(140));
        for (int i = 0; i < 5; ++i)
            body += chunk('D', packet(1, 1000 + i * 100, 3000 + i * 100, QByteArray(300, 'x')));
        // The $M chunk yields no packet, so six $D chunks give six packets.
        body += chunk('M', QByteArray(10, 'm'));
        // The last packet's send time 1500 is replaced by its presentation 3500, which continues
        // the 3000 + i × 100 series checked below.
        body += chunk('D', packet(1, 1500, 3500, QByteArray(300, 'y')));

        MmshBody reader;
        QList<QByteArray> headers;
        QList<QByteArray> packets;
        reader.setHeaderSink(
            [&](const QByteArray& bytes, const asf::Header&) { headers.append(bytes); });
        reader.setPacketSink([&](QByteArrayView p) { packets.append(p.toByteArray()); });
        for (qsizetype at = 0; at < body.size(); at += piece)
            reader.feed(QByteArrayView(body).sliced(at, qMin<qsizetype>(piece, body.size() - at)));
        QCOMPARE(reader.state(), MmshBody::State::Data);
        // The joined header reaches the sink once, byte for byte equal to h.
        QCOMPARE(headers, QList<QByteArray>{h});
        QCOMPARE(packets.size(), 6);
        for (int i = 0; i < packets.size(); ++i) {
            QCOMPARE(packets[i].size(), 800);
            QCOMPARE(sendTimeOf(packets[i]), quint32(3000 + i * 100));
        }
        QCOMPARE(reader.header().title, QStringLiteral("T"));
    }

    void endsChangesAndFails()
    {
        const QByteArray h1 = header({fileProperties(500, 2000), streamProperties(1, true, 4000)});
        // A server that leaves out the Data object's head: it is made up.
        const QByteArray h2 =
            header({fileProperties(600, 1000), streamProperties(2, true, 4000)}, false);
        MmshBody reader;
        QList<asf::Header> headers;
        QList<QByteArray> raw;
        int packets = 0;
        reader.setHeaderSink([&](const QByteArray& bytes, const asf::Header& parsed) {
            headers.append(parsed);
            raw.append(bytes);
        });
        reader.setPacketSink([&](QByteArrayView p) {
            ++packets;
            // Each packet is checked against the newest header's size: 500 before the change, 600
            // after.
            QCOMPARE(p.size(), headers.last().packetSize);
        });
        reader.feed(QByteArray(chunk('H', h1) + chunk('D', packet(1, 0, 2000, "abc"))));
        QCOMPARE(packets, 1);
        // The server's playlist moves on: a new header, packets of its size.
        reader.feed(QByteArray(chunk('C', le<quint32>(0), false) + chunk('H', h2) +
                               chunk('D', packet(2, 0, 1000, "def"))));
        QCOMPARE(reader.state(), MmshBody::State::Data);
        QCOMPARE(headers.size(), 2);
        QCOMPARE(headers[1].packetSize, 600u);
        // The reader adds the 50-byte Data head that h2 lacked, and the result still parses.
        QCOMPARE(raw[1].size(), h2.size() + 50);
        QVERIFY(asf::parseHeader(raw[1]));
        QCOMPARE(packets, 2);
        // After $E the state is Ended, and the following $D packet is not delivered.
        reader.feed(QByteArray(chunk('E', le<quint32>(0) + le<quint32>(0), false) +
                               chunk('D', packet(2, 0, 1000, "ghi"))));
        QCOMPARE(reader.state(), MmshBody::State::Ended);
        QCOMPARE(packets, 2);

        MmshBody page;
        page.feed("<html>");
        // A body that does not start as a chunk fails.
        QCOMPARE(page.state(), MmshBody::State::Failed);

        MmshBody broken;
        broken.feed(QByteArray(chunk('H', QByteArray(60, 'z')) + chunk('D', "x")));
        // 60 bytes that are not a header fail the reader at that header.
        QCOMPARE(broken.state(), MmshBody::State::Failed);
    }

    // Whatever a packet holds, the demuxer gets packets of the header's size; whatever a
    // header holds, reading it stays within its bytes (the sanitizer builds see to that).
    void survivesMangledInput()
    {
        const QByteArray h = header({fileProperties(600, 2000), streamProperties(1, true, 4000),
                                     contentDescription(QStringLiteral("T"), QStringLiteral("A"))});
        // A fixed seed makes each run use the same bytes.
        QRandomGenerator random(23);
        MmshBody reader;
        int packets = 0;
        int wrongSize = 0;
        reader.setPacketSink([&](QByteArrayView p) {
            ++packets;
            wrongSize += p.size() != 600;
        });
        reader.feed(chunk('H', h));
        for (int i = 0; i < 2000; ++i) {
            // Random packets of 0 to 699 bytes, some longer than the header's 600. Each $D chunk
            // still yields exactly one packet of 600.
            QByteArray p(random.bounded(700), Qt::Uninitialized);
            for (char& c : p)
                c = char(random.bounded(256));
            reader.feed(chunk('D', p));
        }
        QCOMPARE(reader.state(), MmshBody::State::Data);
        QCOMPARE(packets, 2000);
        QCOMPARE(wrongSize, 0);

        for (int i = 0; i < 5000; ++i) {
            QByteArray mangled = h;
            // One to seven bytes are changed, then the header is cut to any length from 0 to its
            // full size. Anything that still parses must have a sane packet size, fit within its
            // bytes, and survive rewriting.
            for (int n = random.bounded(1, 8); n > 0; --n)
                mangled[random.bounded(int(mangled.size()))] = char(random.bounded(256));
            mangled.truncate(random.bounded(int(mangled.size()) + 1));
            if (const std::optional<asf::Header> parsed = asf::parseHeader(mangled)) {
                QVERIFY(parsed->packetSize > 0 && parsed->packetSize <= 64 * 1024);
                QVERIFY(parsed->headerObjectSize <= mangled.size());
                QVERIFY(asf::parseHeader(asf::rewriteHeader(mangled, 1)));
            }
        }
    }

    void requests()
    {
        // The percent-encoded path must be sent as is, and the port must appear in Host.
        const QUrl url(QStringLiteral("mms://radio.example:8080/%E4%BA%A4/live?id=1"));
        const QByteArray guid = mmsh::newClientGuid();
        // 38 characters: 32 hex digits, four hyphens and two braces. Two calls give different
        // values.
        QVERIFY(guid.startsWith('{') && guid.endsWith('}') && guid.size() == 38);
        QVERIFY(mmsh::newClientGuid() != guid);
        const QByteArray describe = mmsh::describeRequest(url, guid);
        QVERIFY(describe.startsWith("GET /%E4%BA%A4/live?id=1 HTTP/1.0\r\n"));
        QVERIFY(describe.contains("\r\nHost: radio.example:8080\r\n"));
        QVERIFY(describe.contains("\r\nUser-Agent: NSPlayer/"));
        QVERIFY(describe.contains(QByteArray("\r\nPragma: xClientGUID=" + guid + "\r\n")));
        QVERIFY(describe.contains("stream-offset=0:0,request-context=1"));
        QVERIFY(!describe.contains("xPlayStrm"));
        QVERIFY(describe.endsWith("\r\n\r\n"));

        // For streams 1, 2 and 3 with 2 chosen, the chosen stream's entry ends in 0 and the
        // others' in 2.
        const QByteArray play = mmsh::playRequest(url, guid, "4711", {1, 2, 3}, 2);
        QVERIFY(play.contains("\r\nPragma: xPlayStrm=1\r\n"));
        QVERIFY(play.contains("\r\nPragma: client-id=4711\r\n"));
        QVERIFY(play.contains("\r\nPragma: stream-switch-count=3\r\n"));
        QVERIFY(play.contains("\r\nPragma: stream-switch-entry=ffff:1:2 ffff:2:0 ffff:3:2\r\n"));
        QVERIFY(play.contains("\r\nConnection: close\r\n"));

        QCOMPARE(
            mmsh::clientIdFromPragma({"no-cache", "client-id=17984", "features=\"broadcast\""}),
            QByteArray("17984"));
        // Several directives in one value are split at commas; the key matches in any case, and
        // the value is trimmed.
        QCOMPARE(mmsh::clientIdFromPragma({"no-cache, Client-Id= 5 "}), QByteArray("5"));
        QVERIFY(mmsh::clientIdFromPragma({"no-cache"}).isEmpty());
    }
};

// No widgets are needed here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestMmsh)
#include "tst_mmsh.moc"
