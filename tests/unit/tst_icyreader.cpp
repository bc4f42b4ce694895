// Reading a SHOUTcast/Icecast response as it comes off the socket: the head in any number
// of pieces, the audio with the metadata blocks taken out whatever the chunk sizes, and the
// responses that must fail or only be reported.

#include "stream/icyreader.h"

#include <QList>
#include <QTest>

using namespace tavirel;

// Registering the enums lets them be used as QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(tavirel::IcyReader::Failure)
Q_DECLARE_METATYPE(tavirel::IcyReader::Protocol)

namespace {

// Six header lines, the first named icy-notice1, which headerLookupIgnoresCase counts on; "%1" is
// filled in by withMetaInterval.
const QByteArray kIcyHead = "ICY 200 OK\r\n"
                            "icy-notice1:<BR>This stream requires a player<BR>\r\n"
                            "icy-name:Test Radio\r\n"
                            "content-type:audio/mpeg\r\n"
                            "icy-pub:1\r\n"
                            "icy-metaint:%1\r\n"
                            "icy-br:128\r\n"
                            "\r\n";
const QByteArray kHttp10Head = "HTTP/1.0 200 OK\r\n"
                               "Content-Type: audio/aacp\r\n"
                               "icy-name: Test Radio\r\n"
                               "icy-metaint: %1\r\n"
                               "Cache-Control: no-cache\r\n"
                               "\r\n";
// Every line, the blank one that ends the head included, ends in a bare LF with no CR.
const QByteArray kBareLfHead = "HTTP/1.1 200 OK\n"
                               "Content-Type: audio/mpeg\n"
                               "icy-name: Test Radio\n"
                               "icy-metaint: %1\n"
                               "\n";

QByteArray withMetaInterval(QByteArray head, int interval)
{
    // The head is taken by value, so replacing "%1" changes only the copy, never the shared
    // constant.
    return head.replace("%1", QByteArray::number(interval));
}

// Audio that looks like anything: every byte value, NULs and would-be length bytes included.
QByteArray audioBytes(qsizetype size, int seed)
{
    // Qt::Uninitialized skips zero-filling, since the loop below writes every byte.
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return out;
}

QByteArray metadataBlock(const QByteArray& fields)
{
    QByteArray out = fields;
    // Pads to a multiple of 16 so a length byte can describe the block: 41 bytes of fields get 7
    // NULs and become 48, length byte 3; 32 bytes and an empty block get none.
    out.append((16 - out.size() % 16) % 16, '\0');
    return out;
}

// A body as a server frames it, and what a reader should make of it.
struct Stream
{
    QByteArray wire;            // what goes over the socket, head included
    QByteArray audio;           // the audio alone
    QList<QByteArray> metadata; // the non-empty blocks, in order
};

// `intervals` full intervals of audio, each followed by blocks[k % blocks.size()] (an empty
// entry is a length byte 0), then a part of an interval with no block after it.
Stream framed(const QByteArray& head, int interval, int intervals, const QList<QByteArray>& blocks)
{
    Stream stream;
    stream.wire = head;
    for (int k = 0; k < intervals; ++k) {
        const QByteArray audio = audioBytes(interval, k);
        const QByteArray& block = blocks[k % blocks.size()];
        stream.wire += audio;
        // The length byte counts 16-byte units; the largest block in kBlocks, 4080 bytes, gives
        // 255, the most one byte holds.
        stream.wire += char(block.size() / 16);
        stream.wire += block;
        stream.audio += audio;
        if (!block.isEmpty())
            stream.metadata.append(block);
    }
    // The tail is interval / 2 + 1 bytes, 9 for interval 16, and its seed differs from every full
    // interval's; for interval 1 it is a whole interval whose length byte never arrives.
    const QByteArray tail = audioBytes(interval / 2 + 1, intervals);
    stream.wire += tail;
    stream.audio += tail;
    return stream;
}

// What the sinks received.
struct Collected
{
    QByteArray audio;
    QList<QByteArray> metadata;
    int audioCalls = 0;
};

// The sinks hold a reference to collected, so collected must outlive every feed to this reader.
// audioCalls lets a test prove the audio sink was never called, not merely that it got no bytes.
void attach(IcyReader& reader, Collected& collected)
{
    reader.setAudioSink([&collected](QByteArrayView bytes) {
        collected.audio += bytes;
        ++collected.audioCalls;
    });
    reader.setMetadataSink(
        [&collected](QByteArrayView block) { collected.metadata.append(block.toByteArray()); });
}

// Feeds wire in pieces whose sizes cycle through `sizes` (empty: all at once).
void feedInPieces(IcyReader& reader, const QByteArray& wire, const QList<int>& sizes)
{
    if (sizes.isEmpty()) {
        reader.feed(wire);
        return;
    }
    qsizetype at = 0;
    for (int k = 0; at < wire.size(); ++k) {
        // The last piece is clipped to what is left: 10 bytes with sizes {3} go as 3, 3, 3 and 1.
        const qsizetype n = qMin<qsizetype>(sizes[k % sizes.size()], wire.size() - at);
        reader.feed(QByteArrayView(wire).sliced(at, n));
        at += n;
    }
}

// Seven blocks: the empty entries become a length byte 0 and are not expected at the metadata
// sink, the third has a quote and a semicolon inside the title, and the 4080-byte one needs no
// padding.
const QList<QByteArray> kBlocks = {
    metadataBlock("StreamTitle='Artist - Song';StreamUrl='';"),
    QByteArray(), // unchanged title
    metadataBlock("StreamTitle='Rock 'n' Roll; live';"),
    QByteArray(),
    QByteArray(),
    metadataBlock(QByteArray(255 * 16, 'x')), // the longest a length byte allows
    metadataBlock("StreamTitle='';"),
};

} // namespace

class TestIcyReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void framing_data();
    void framing();
    void everyTwoPieceSplit();
    void headFields_data();
    void headFields();
    void headerLookupIgnoresCase();
    void withoutMetaIntervalAllIsAudio();
    void headLimit_data();
    void headLimit();
    void invalidResponses_data();
    void invalidResponses();
    void garbageFailsBeforeTheHeadEnds();
    void bytesAfterFailureAreIgnored();
    void redirectIsReported();
    void errorBodyIsNotAudio();
};

void TestIcyReader::framing_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<int>>("pieces");

    // The cut sizes around 8192 make pieces end just before, on and just after a length byte.
    const int interval = 8192;
    const struct
    {
        const char* name;
        QByteArray head;
    } heads[] = {
        {"icy", withMetaInterval(kIcyHead, interval)},
        {"http/1.0", withMetaInterval(kHttp10Head, interval)},
        {"bare lf", withMetaInterval(kBareLfHead, interval)},
    };
    const struct
    {
        const char* name;
        QList<int> sizes;
    } cuts[] = {
        {"whole", {}},
        {"1", {1}},
        {"3", {3}},
        {"7", {7}},
        {"4096", {4096}},
        {"interval-1", {interval - 1}},
        {"interval", {interval}},
        {"interval+1", {interval + 1}},
        {"mixed", {1, 2, 4095, 1, 8193, 17, 16, 5000}},
    };
    // Three heads times nine cuts give 27 rows, plus the two tiny-interval rows below.
    for (const auto& head : heads) {
        for (const auto& cut : cuts) {
            QTest::addRow("%s, %s", head.name, cut.name) << head.head << interval << cut.sizes;
        }
    }
    // A tiny interval puts a length byte or a block boundary in nearly every piece.
    QTest::newRow("interval 16, 5") << withMetaInterval(kIcyHead, 16) << 16 << QList<int>{5};
    // With interval 1 every other byte on the wire is a length byte, so two-byte pieces always
    // split audio from its framing.
    QTest::newRow("interval 1, 2") << withMetaInterval(kIcyHead, 1) << 1 << QList<int>{2};
}

void TestIcyReader::framing()
{
    QFETCH(QByteArray, head);
    QFETCH(int, interval);
    QFETCH(QList<int>, pieces);

    // Fourteen intervals, so each of the seven blocks appears twice and the reader's position
    // within a block restarts at each one.
    const Stream stream = framed(head, interval, 2 * int(kBlocks.size()), kBlocks);
    IcyReader reader;
    Collected collected;
    attach(reader, collected);
    feedInPieces(reader, stream.wire, pieces);

    QCOMPARE(reader.state(), IcyReader::State::Body);
    QCOMPARE(reader.metaInterval(), interval);
    // Comparing sizes first gives a readable failure before the full byte comparison.
    QCOMPARE(collected.audio.size(), stream.audio.size());
    QVERIFY(collected.audio == stream.audio);
    QCOMPARE(collected.metadata, stream.metadata);
}

// The stream cut in two at every byte: in the status line, inside every header, inside
// "\r\n\r\n", right after it, at a length byte and inside a block.
void TestIcyReader::everyTwoPieceSplit()
{
    // Eight intervals of 16 use blocks 0 to 6 and then block 0 again.
    const Stream stream = framed(withMetaInterval(kIcyHead, 16), 16, 8, kBlocks);
    // The cut runs up to the wire's full size, so the first and the last split each feed an empty
    // piece.
    for (qsizetype cut = 0; cut <= stream.wire.size(); ++cut) {
        IcyReader reader;
        Collected collected;
        attach(reader, collected);
        reader.feed(QByteArrayView(stream.wire).first(cut));
        reader.feed(QByteArrayView(stream.wire).sliced(cut));
        QVERIFY2(collected.audio == stream.audio, qPrintable(QString::number(cut)));
        QVERIFY2(collected.metadata == stream.metadata, qPrintable(QString::number(cut)));
    }
}

void TestIcyReader::headFields_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<IcyReader::Protocol>("protocol");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("interval");

    using P = IcyReader::Protocol;
    // Each row ends with the metaInterval expected, 0 where the head has no icy-metaint.
    QTest::newRow("icy") << withMetaInterval(kIcyHead, 16000) << P::Icy << 200 << QByteArray("OK")
                         << QByteArray("Test Radio") << QByteArray("audio/mpeg") << 16000;
    QTest::newRow("http/1.0") << withMetaInterval(kHttp10Head, 8192) << P::Http10 << 200
                              << QByteArray("OK") << QByteArray("Test Radio")
                              << QByteArray("audio/aacp") << 8192;
    QTest::newRow("http/1.1, bare lf")
        << withMetaInterval(kBareLfHead, 32768) << P::Http11 << 200 << QByteArray("OK")
        << QByteArray("Test Radio") << QByteArray("audio/mpeg") << 32768;
    // Chinese stations name themselves in GBK as often as in UTF-8: kept as bytes.
    QTest::newRow("gbk station name")
        << QByteArray("ICY 200 OK\r\nicy-name:\xD6\xD0\xB9\xFA\xD6\xAE\xC9\xF9\r\n\r\n") << P::Icy
        << 200 << QByteArray("OK") << QByteArray("\xD6\xD0\xB9\xFA\xD6\xAE\xC9\xF9") << QByteArray()
        << 0;
    // A status line with no reason phrase is accepted and leaves the reason empty.
    QTest::newRow("no reason phrase") << QByteArray("ICY 200\r\n\r\n") << P::Icy << 200
                                      << QByteArray() << QByteArray() << QByteArray() << 0;
    // The line starting with a space continues icy-name, so "Test" and "Radio" are joined by one
    // space; icy-metaint 0 is accepted rather than failing, and reads as 0.
    QTest::newRow("folded header, metaint 0")
        << QByteArray("HTTP/1.0 200 OK\r\nicy-name: Test\r\n Radio\r\nicy-metaint: 0\r\n\r\n")
        << P::Http10 << 200 << QByteArray("OK") << QByteArray("Test Radio") << QByteArray() << 0;
}

void TestIcyReader::headFields()
{
    QFETCH(QByteArray, head);
    QFETCH(IcyReader::Protocol, protocol);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, contentType);
    QFETCH(int, interval);

    IcyReader reader;
    QCOMPARE(reader.state(), IcyReader::State::ReadingHead);
    reader.feed(head);
    QCOMPARE(reader.state(), IcyReader::State::Body);
    QCOMPARE(reader.failure(), IcyReader::Failure::None);
    QCOMPARE(reader.protocol(), protocol);
    QCOMPARE(reader.statusCode(), status);
    QCOMPARE(reader.reasonPhrase(), reason);
    QCOMPARE(reader.stationName(), name);
    QCOMPARE(reader.contentType(), contentType);
    QCOMPARE(reader.metaInterval(), interval);
    QVERIFY(!reader.isRedirect());
}

void TestIcyReader::headerLookupIgnoresCase()
{
    IcyReader reader;
    reader.feed(withMetaInterval(kIcyHead, 8192));
    QCOMPARE(reader.header("ICY-METAINT"), QByteArray("8192"));
    QCOMPARE(reader.header("Content-Type"), QByteArray("audio/mpeg"));
    QCOMPARE(reader.header("icy-br"), QByteArray("128"));
    QVERIFY(reader.hasHeader("Icy-Pub"));
    QVERIFY(!reader.hasHeader("Location"));
    QCOMPARE(reader.header("Location"), QByteArray());
    // headers() keeps the head's order; the first name is compared exactly as kIcyHead writes it.
    QCOMPARE(reader.headers().size(), 6);
    QCOMPARE(reader.headers().first().first, QByteArray("icy-notice1"));
}

// No icy-metaint: nothing is taken out, however much the audio looks like framing.
void TestIcyReader::withoutMetaIntervalAllIsAudio()
{
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
    QByteArray audio = audioBytes(20000, 3);
    // A would-be length byte and title after the audio; with no interval these must reach the
    // audio sink unchanged.
    audio += "\x02StreamTitle='not metadata';\0\0\0";
    // Whole, byte by byte, and 4097-byte pieces, a size that lines up with nothing in the stream.
    for (const QList<int>& pieces : {QList<int>{}, QList<int>{1}, QList<int>{4097}}) {
        IcyReader reader;
        Collected collected;
        attach(reader, collected);
        feedInPieces(reader, head + audio, pieces);
        QCOMPARE(reader.metaInterval(), 0);
        QVERIFY(collected.audio == audio);
        QVERIFY(collected.metadata.isEmpty());
    }
}

void TestIcyReader::headLimit_data()
{
    // The column type must match the QFETCH type exactly, so the limits are given as qsizetype.
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("accepted");

    const QByteArray start = "ICY 200 OK\r\nicy-name: ";
    // start is 12 + 10 = 22 bytes, so headOfSize(256) holds a name of 256 - 22 - 4 = 230 bytes and
    // the limit counts the closing blank line too.
    const auto headOfSize = [&start](qsizetype size) -> QByteArray {
        // start + name + "\r\n\r\n" == size bytes
        return start + QByteArray(size - start.size() - 4, 'n') + "\r\n\r\n";
    };
    QTest::newRow("exactly the limit") << qsizetype(256) << headOfSize(256) << true;
    QTest::newRow("one byte over") << qsizetype(256) << headOfSize(257) << false;
    // These two rows pass only if the default limit is exactly 16 * 1024 bytes.
    QTest::newRow("default limit, 16 KiB")
        << IcyReader::kDefaultMaxHeadSize << headOfSize(16 * 1024) << true;
    QTest::newRow("default limit, 16 KiB + 1")
        << IcyReader::kDefaultMaxHeadSize << headOfSize(16 * 1024 + 1) << false;
    // A server that never ends its head: headers forever.
    QByteArray endless = start + "x\r\n";
    // The lines end in CR LF but never in a blank line, so the head grows past 40000 bytes without
    // ending.
    while (endless.size() < 40000)
        endless += "icy-notice: more\r\n";
    QTest::newRow("no end of head") << IcyReader::kDefaultMaxHeadSize << endless << false;
}

void TestIcyReader::headLimit()
{
    QFETCH(qsizetype, limit);
    QFETCH(QByteArray, head);
    QFETCH(bool, accepted);

    // The limit must hold whether the head arrives whole, a byte at a time or in 1000-byte pieces.
    for (const QList<int>& pieces : {QList<int>{}, QList<int>{1}, QList<int>{1000}}) {
        IcyReader reader(limit);
        Collected collected;
        attach(reader, collected);
        feedInPieces(reader, head + audioBytes(100, 1), pieces);
        if (accepted) {
            QCOMPARE(reader.state(), IcyReader::State::Body);
            // An accepted head has no icy-metaint, so the 100 bytes after it are all audio.
            QCOMPARE(collected.audio, audioBytes(100, 1));
        } else {
            QCOMPARE(reader.state(), IcyReader::State::Failed);
            QCOMPARE(reader.failure(), IcyReader::Failure::HeadTooLong);
            // A rejected head must pass nothing on, even though audio bytes follow it on the wire.
            QCOMPARE(collected.audioCalls, 0);
        }
    }
}

void TestIcyReader::invalidResponses_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<IcyReader::Failure>("failure");

    using F = IcyReader::Failure;
    QTest::newRow("html page") << QByteArray("<html><body>Not here</body></html>\r\n\r\n")
                               << F::BadStatusLine;
    QTest::newRow("raw mp3 frames")
        << QByteArray("\xFF\xFB\x90\x64\x00\x00\x00\x00\r\n\r\n", 12) << F::BadStatusLine;
    // An empty first line is not skipped; it is itself the bad status line.
    QTest::newRow("blank first line")
        << QByteArray("\r\n\r\nICY 200 OK\r\n\r\n") << F::BadStatusLine;
    QTest::newRow("http/2") << QByteArray("HTTP/2 200\r\n\r\n") << F::BadStatusLine;
    QTest::newRow("http/1.2") << QByteArray("HTTP/1.2 200 OK\r\n\r\n") << F::BadStatusLine;
    QTest::newRow("icy without status") << QByteArray("ICY OK\r\n\r\n") << F::BadStatusLine;
    QTest::newRow("four-digit status") << QByteArray("ICY 2000 OK\r\n\r\n") << F::BadStatusLine;
    // Three digits are not enough; 999 is rejected.
    QTest::newRow("status out of range")
        << QByteArray("HTTP/1.0 999 Odd\r\n\r\n") << F::BadStatusLine;
    QTest::newRow("letters for status")
        << QByteArray("HTTP/1.1 abc OK\r\n\r\n") << F::BadStatusLine;
    // The ICY prefix is matched case-sensitively.
    QTest::newRow("lowercase icy") << QByteArray("icy 200 OK\r\n\r\n") << F::BadStatusLine;
    QTest::newRow("metaint not a number")
        << QByteArray("ICY 200 OK\r\nicy-metaint:abc\r\n\r\n") << F::BadMetaInterval;
    QTest::newRow("metaint negative")
        << QByteArray("ICY 200 OK\r\nicy-metaint:-1\r\n\r\n") << F::BadMetaInterval;
    QTest::newRow("metaint empty")
        << QByteArray("ICY 200 OK\r\nicy-metaint:\r\n\r\n") << F::BadMetaInterval;
    // 99999999999 exceeds 2147483647, the largest 32-bit int.
    QTest::newRow("metaint too large")
        << QByteArray("ICY 200 OK\r\nicy-metaint:99999999999\r\n\r\n") << F::BadMetaInterval;
    // Chunked transfer is refused even with a valid icy-metaint.
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                           "icy-metaint: 16\r\n\r\n10\r\n")
                             << F::TransferEncoding;
}

void TestIcyReader::invalidResponses()
{
    QFETCH(QByteArray, response);
    QFETCH(IcyReader::Failure, failure);

    const QByteArray wire = response + audioBytes(64, 2);
    // Each failure must come out the same whether the response arrives whole, byte by byte or in
    // five-byte pieces.
    for (const QList<int>& pieces : {QList<int>{}, QList<int>{1}, QList<int>{5}}) {
        IcyReader reader;
        Collected collected;
        attach(reader, collected);
        feedInPieces(reader, wire, pieces);
        QCOMPARE(reader.state(), IcyReader::State::Failed);
        QCOMPARE(reader.failure(), failure);
        QCOMPARE(collected.audioCalls, 0);
        QVERIFY(collected.metadata.isEmpty());
    }
}

// A server that answers with something else entirely is given up on at once, not after
// 16 KiB of it have been buffered in search of a blank line.
void TestIcyReader::garbageFailsBeforeTheHeadEnds()
{
    IcyReader reader;
    reader.feed("HT");
    QCOMPARE(reader.state(), IcyReader::State::ReadingHead);
    // "HT" and "TP/1." are still a prefix of a status line, so the reader keeps waiting.
    reader.feed("TP/1.");
    QCOMPARE(reader.state(), IcyReader::State::ReadingHead);
    // "HTTP/1.9" cannot start any status line the reader accepts, so it fails before any line end
    // arrives.
    reader.feed("9");
    QCOMPARE(reader.state(), IcyReader::State::Failed);
    QCOMPARE(reader.failure(), IcyReader::Failure::BadStatusLine);

    IcyReader binary;
    // Two bytes that cannot start "ICY" or "HTTP/" are enough to fail.
    binary.feed(QByteArray("\xFF\xFB", 2));
    QCOMPARE(binary.state(), IcyReader::State::Failed);
}

void TestIcyReader::bytesAfterFailureAreIgnored()
{
    IcyReader reader;
    Collected collected;
    attach(reader, collected);
    reader.feed("<html>");
    QCOMPARE(reader.state(), IcyReader::State::Failed);
    // A valid head after the failure is not parsed: the status code stays 0 and nothing reaches
    // the sinks.
    reader.feed("\r\n\r\nICY 200 OK\r\n\r\naudio");
    QCOMPARE(reader.state(), IcyReader::State::Failed);
    QCOMPARE(reader.failure(), IcyReader::Failure::BadStatusLine);
    QCOMPARE(reader.statusCode(), 0);
    QCOMPARE(collected.audioCalls, 0);
}

void TestIcyReader::redirectIsReported()
{
    const QByteArray response = "HTTP/1.1 302 Found\r\n"
                                "Location: http://radio.test:8000/live.mp3\r\n"
                                "Content-Type: text/html\r\n"
                                "\r\n"
                                "<a href=\"http://radio.test:8000/live.mp3\">moved</a>";
    IcyReader reader;
    Collected collected;
    attach(reader, collected);
    // Seven-byte pieces split the status line, the Location header and the body.
    feedInPieces(reader, response, {7});
    QCOMPARE(reader.state(), IcyReader::State::Body);
    QCOMPARE(reader.statusCode(), 302);
    QCOMPARE(reader.reasonPhrase(), QByteArray("Found"));
    QVERIFY(reader.isRedirect());
    QCOMPARE(reader.location(), QByteArray("http://radio.test:8000/live.mp3"));
    // The redirect's body is left in the Body state but is never passed on as audio.
    QCOMPARE(collected.audioCalls, 0);
}

void TestIcyReader::errorBodyIsNotAudio()
{
    const Stream stream =
        framed("ICY 404 Resource Not Found\r\nicy-metaint:16\r\n\r\n", 16, 4, kBlocks);
    IcyReader reader;
    Collected collected;
    attach(reader, collected);
    reader.feed(stream.wire);
    QCOMPARE(reader.state(), IcyReader::State::Body);
    QCOMPARE(reader.statusCode(), 404);
    QCOMPARE(reader.reasonPhrase(), QByteArray("Resource Not Found"));
    QVERIFY(!reader.isRedirect());
    QCOMPARE(collected.audioCalls, 0);
    QVERIFY(collected.metadata.isEmpty());
}

// The reader needs no GUI, so no QApplication is created.
QTEST_GUILESS_MAIN(TestIcyReader)
#include "tst_icyreader.moc"
