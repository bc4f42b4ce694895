// Playlist recognition and reading: every shape stations hand out, the encodings Chinese
// stations save them in, and what must never count as a playlist.

#include "stream/playlist.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

using namespace tavirel;

// Registers TitleRegion with the meta-type system; QTest::addColumn<TitleRegion> in
// regionDecidesAmbiguousText_data needs this to build its column.
Q_DECLARE_METATYPE(tavirel::TitleRegion)

namespace {

// Named for GBK but encodes as GB18030, which agrees with GBK on the two-byte characters used
// here; "GB18030" is also the name the parser is expected to report for such bytes.
QByteArray gbk(const QString& text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

// Same as gbk() but takes the encoding by name, so rows can build Big5 and windows-949 bodies as
// well.
QByteArray encoded(const char* encoding, const QString& text)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

// Flag::Default writes no byte-order mark, so the "without bom" rows force the parser to recognise
// UTF-16 from the bytes alone.
QByteArray utf16(const QString& text, QStringConverter::Encoding encoding, bool bom)
{
    QStringEncoder encoder(encoding, bom ? QStringConverter::Flag::WriteBom
                                         : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

// Entries written as "title: ref1 | ref2" for compact expectations.
QStringList describe(const PlaylistParse& parse)
{
    QStringList out;
    for (const PlaylistEntry& entry : parse.entries)
        out.append(entry.title + u": " + entry.references.join(u" | "));
    return out;
}

const QUrl kBase(QStringLiteral("http://radio.test:8000/live/list.asx"));

} // namespace

// QTest runs each private slot as a test; a slot ending in _data supplies the rows for the slot of
// the same name without that suffix.
class TestPlaylistParser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shapes_data();
    void shapes();
    void encodings_data();
    void encodings();
    void legacyEncodings_data();
    void legacyEncodings();
    void regionDecidesAmbiguousText_data();
    void regionDecidesAmbiguousText();
    void gb18030IsAvailable();
    void streamBytesAreNotText_data();
    void streamBytesAreNotText();
    void localAndForeignReferencesAreDropped();
    void flatAddressesKeepOrderWithoutDuplicates();
};

void TestPlaylistParser::shapes_data()
{
    // The format is kept as an int so that any PlaylistFormat, None included, can be compared
    // through an int cast in shapes().
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<int>("format");
    QTest::addColumn<QStringList>("entries");

    const int asx = int(PlaylistFormat::Asx);
    const int none = int(PlaylistFormat::None);

    QTest::newRow("asx lower case")
        << QByteArray(R"(<asx version="3.0"><entry><ref href="mms://a.test/live"/></entry></asx>)")
        << "video/x-ms-asf" << asx << QStringList{": mms://a.test/live"};
    // Tag and attribute names match whatever their case, even when <Entry> is closed by </ENTRY>,
    // and CRLF whitespace between tags is skipped.
    QTest::newRow("asx mixed case tags and attributes")
        << QByteArray("<ASX Version=\"3.0\">\r\n <Entry>\r\n  <Title>News</Title>\r\n"
                      "  <Ref HREF=\"mms://a.test/news\" />\r\n </ENTRY>\r\n</Asx>")
        << "video/x-ms-asf" << asx << QStringList{"News: mms://a.test/news"};
    // Within one href, a bare & that starts no entity stays literal and &amp; is decoded. So
    // "id=1&type=wma&amp;x=2" must come out as "id=1&type=wma&x=2".
    QTest::newRow("asx unescaped ampersand")
        << QByteArray(
               R"(<asx version="3.0"><entry><ref href="http://a.test/play?id=1&type=wma&amp;x=2"/></entry></asx>)")
        << "video/x-ms-asf" << asx << QStringList{": http://a.test/play?id=1&type=wma&x=2"};
    // With an empty content type the body alone identifies the ASX, and a loose & in title text is
    // kept as written.
    QTest::newRow("asx ampersand in title")
        << QByteArray(
               "<asx><entry><title>Rock & Roll</title><ref href='mms://a.test/r'/></entry></asx>")
        << "" << asx << QStringList{"Rock & Roll: mms://a.test/r"};
    // References inside one entry stay in document order as alternatives of a single entry, not as
    // separate entries.
    QTest::newRow("asx entry with two refs keeps their order")
        << QByteArray("<asx version=3.0><entry><ref href=\"mms://dead.test/x\"/>"
                      "<ref href=\"http://live.test/x\"/></entry></asx>")
        << "video/x-ms-asf" << asx << QStringList{": mms://dead.test/x | http://live.test/x"};
    QTest::newRow("asx two entries")
        << QByteArray("<asx><entry><ref href=\"mms://a.test/1\"/></entry>"
                      "<entry><ref href=\"mms://a.test/2\"/></entry></asx>")
        << "" << asx << QStringList{": mms://a.test/1", ": mms://a.test/2"};
    // Unquoted attribute values end at the tag's closing '>', here on both version=3.0 and the
    // href.
    QTest::newRow("asx unquoted values")
        << QByteArray("<asx version=3.0><entry><ref href=mms://a.test/u></entry></asx>") << ""
        << asx << QStringList{": mms://a.test/u"};
    QTest::newRow("asx relative reference")
        << QByteArray(
               "<asx><entry><ref href=\"stream.mp3\"/><ref href=\"/top.mp3\"/></entry></asx>")
        << "" << asx
        << QStringList{": http://radio.test:8000/live/stream.mp3 | http://radio.test:8000/top.mp3"};
    QTest::newRow("asx base element")
        << QByteArray("<asx><base href=\"http://other.test/dir/\"/><entry><ref "
                      "href=\"s.wma\"/></entry></asx>")
        << "" << asx << QStringList{": http://other.test/dir/s.wma"};
    // Leading blank lines, an XML declaration and a comment before the root must not hide the ASX,
    // and a text/html content type must not either.
    QTest::newRow("asx served as html with declaration and comment")
        << QByteArray(
               "\r\n<?xml version=\"1.0\"?>\r\n<!-- generated --><asx version=\"3.0\"><entry>"
               "<ref href=\"mms://a.test/h\"/></entry></asx>")
        << "text/html" << asx << QStringList{": mms://a.test/h"};
    // Script error text before <asx> is skipped rather than treated as a reason to reject the
    // body.
    QTest::newRow("asx after a script warning")
        << QByteArray("<br />\n<b>Notice</b>: undefined index in x.php on line 3<br />\n"
                      "<asx version=\"3.0\"><entry><ref href=\"mms://a.test/p\"/></entry></asx>")
        << "video/x-ms-asf" << asx << QStringList{": mms://a.test/p"};
    // A reference inside an XML comment must not produce an entry, so only the second address
    // appears.
    QTest::newRow("asx reference inside a comment is ignored")
        << QByteArray("<asx><!-- <entry><ref href=\"mms://old.test/x\"/></entry> -->"
                      "<entry><ref href=\"mms://new.test/x\"/></entry></asx>")
        << "" << asx << QStringList{": mms://new.test/x"};
    // An entryref becomes an untitled entry pointing at the referenced playlist, resolved against
    // kBase.
    QTest::newRow("asx entryref") << QByteArray("<asx><entryref href=\"more.asx\"/></asx>") << ""
                                  << asx << QStringList{": http://radio.test:8000/live/more.asx"};
    // A document cut off before any closing tag still yields the reference already read.
    QTest::newRow("asx without closing tags")
        << QByteArray("<asx><entry><ref href=\"mms://a.test/open\">") << "" << asx
        << QStringList{": mms://a.test/open"};
    // Format and entries are independent: the body is still reported as Asx even though it yields
    // no entries.
    QTest::newRow("asx without references")
        << QByteArray("<asx version=\"3.0\"><title>x</title></asx>") << "" << asx << QStringList{};
    // Ref keys are ordered by their number, not by where they stand in the file, so Ref1 comes
    // first. All of them form one entry.
    QTest::newRow("reference file, numbered out of order")
        << QByteArray(
               "[Reference]\r\nRef2=mms://a.test/two\r\nRef1=http://a.test/one?MSWMExt=.asf\r\n")
        << "video/x-ms-asf" << int(PlaylistFormat::Reference)
        << QStringList{": http://a.test/one?MSWMExt=.asf | mms://a.test/two"};
    // Title1 pairs with File1 by its number; NumberOfEntries, Length2 and Version add nothing to
    // the entries.
    QTest::newRow("pls")
        << QByteArray("[playlist]\nNumberOfEntries=2\nFile1=http://a.test:8000/\nTitle1=First\n"
                      "File2=http://b.test:8000/\nLength2=-1\nVersion=2\n")
        << "audio/x-scpls" << int(PlaylistFormat::Pls)
        << QStringList{"First: http://a.test:8000/", ": http://b.test:8000/"};
    // The text after the comma in #EXTINF titles the next address line, and the blank line between
    // entries is skipped.
    QTest::newRow("extended m3u")
        << QByteArray("#EXTM3U\n#EXTINF:-1,Station "
                      "One\nhttp://a.test/1\n\n#EXTINF:-1,Two\nhttp://a.test/2\n")
        << "audio/x-mpegurl" << int(PlaylistFormat::M3u)
        << QStringList{"Station One: http://a.test/1", "Two: http://a.test/2"};
    // A single relative line only counts as M3U here because the content type says so; it resolves
    // against kBase.
    QTest::newRow("plain m3u by type, relative line")
        << QByteArray("stream.mp3\r\n") << "audio/x-mpegurl" << int(PlaylistFormat::M3u)
        << QStringList{": http://radio.test:8000/live/stream.mp3"};
    // Absolute addresses one per line count as M3U even under text/plain, whereas the "plain text"
    // row with no address gives None.
    QTest::newRow("bare address list served as text")
        << QByteArray("mms://a.test/x\nhttp://b.test/y\n") << "text/plain"
        << int(PlaylistFormat::M3u) << QStringList{": mms://a.test/x", ": http://b.test/y"};
    // Although the body starts with #EXTM3U, this HLS row expects None and no entries.
    QTest::newRow("hls is the engine's")
        << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:10\nseg1.ts\n")
        << "application/vnd.apple.mpegurl" << none << QStringList{};
    QTest::newRow("web page") << QByteArray("<!DOCTYPE html><html><body>hello</body></html>")
                              << "text/html" << none << QStringList{};
    QTest::newRow("plain text") << QByteArray("Service unavailable\n") << "text/plain" << none
                                << QStringList{};
    // The two byte rows named for stream data must give None even when the content type is one the
    // ASX rows also use.
    QTest::newRow("mpeg audio") << QByteArray("\xFF\xFB\x90\x64\x00\x00\x00\x00", 8)
                                << "application/octet-stream" << none << QStringList{};
    QTest::newRow("asf stream") << QByteArray("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9", 10)
                                << "video/x-ms-asf" << none << QStringList{};
    // An empty body with no content type gives None and no entries.
    QTest::newRow("empty") << QByteArray() << "" << none << QStringList{};
}

void TestPlaylistParser::shapes()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    QFETCH(int, format);
    QFETCH(QStringList, entries);

    const PlaylistParse parse = parsePlaylist(body, contentType, kBase);
    QCOMPARE(int(parse.format), format);
    QCOMPARE(describe(parse), entries);
}

void TestPlaylistParser::encodings_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("reference");

    // Both the title and the reference hold Chinese, so any wrong decoding changes what the parse
    // returns.
    const QString title = QStringLiteral("北京交通广播");
    const QString asx = QStringLiteral("<asx version=\"3.0\"><entry><title>北京交通广播</title>"
                                       "<ref href=\"mms://a.test/交通\"/></entry></asx>");
    const QString ref = QStringLiteral("mms://a.test/交通");

    // The UTF-8 byte-order mark goes in front of the markup, so recognition must look past it to
    // the <asx tag.
    QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF" + asx.toUtf8()) << ""
                                    << "UTF-8" << title << ref;
    QTest::newRow("utf-8 without declaration") << asx.toUtf8() << ""
                                               << "UTF-8" << title << ref;
    QTest::newRow("utf-16le with bom") << utf16(asx, QStringConverter::Utf16LE, true) << ""
                                       << "UTF-16LE" << title << ref;
    QTest::newRow("utf-16be with bom") << utf16(asx, QStringConverter::Utf16BE, true) << ""
                                       << "UTF-16BE" << title << ref;
    QTest::newRow("utf-16le without bom") << utf16(asx, QStringConverter::Utf16LE, false) << ""
                                          << "UTF-16LE" << title << ref;
    // GB bytes with no declaration and no charset must still be detected, and are reported under
    // the name "GB18030".
    QTest::newRow("gb2312 undeclared") << gbk(asx) << "video/x-ms-asf"
                                       << "GB18030" << title << ref;
    // A gb2312 declaration is also reported as "GB18030", unlike the big5 row below, which keeps
    // the name the server gave it.
    QTest::newRow("gb2312 declared in xml")
        << QByteArray("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n" + gbk(asx)) << "text/html"
        << "GB18030" << title << ref;
    // When the declaration says UTF-8 but the bytes are GBK, the bytes decide.
    QTest::newRow("declared utf-8 but saved as gbk")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + gbk(asx)) << ""
        << "GB18030" << title << ref;
    // A charset parameter of GBK in the content type is reported as GB18030.
    QTest::newRow("gbk from content type") << gbk(asx) << "video/x-ms-asf; charset=GBK"
                                           << "GB18030" << title << ref;
    // A charset of ISO-8859-1 from the server does not override GB bytes that decode as Chinese.
    QTest::newRow("server default latin-1 ignored") << gbk(asx) << "text/html; charset=ISO-8859-1"
                                                    << "GB18030" << title << ref;
    // When Big5 is declared by the server and matches the bytes, the name is reported as "big5",
    // exactly as given.
    QTest::newRow("big5 declared by the server")
        << QByteArray(QStringEncoder("Big5").encode(
               QStringLiteral("<asx><entry><title>臺灣</title>"
                              "<ref href=\"mms://a.test/x\"/></entry></asx>")))
        << "text/html; charset=big5"
        << "big5" << QStringLiteral("臺灣") << "mms://a.test/x";
}

// Every row must give a single ASX entry holding exactly one reference.
void TestPlaylistParser::encodings()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    QFETCH(QString, encoding);
    QFETCH(QString, title);
    QFETCH(QString, reference);

    const PlaylistParse parse = parsePlaylist(body, contentType, kBase);
    QCOMPARE(parse.format, PlaylistFormat::Asx);
    QCOMPARE(parse.encoding, encoding);
    QCOMPARE(parse.entries.size(), 1);
    QCOMPARE(parse.entries[0].title, title);
    QCOMPARE(parse.entries[0].references, QStringList{reference});
}

void TestPlaylistParser::legacyEncodings_data()
{
    // ASX files saved on Chinese and Korean systems: recognised from the bytes, whatever a
    // declaration or the server says, and what the entry's title reads.
    QTest::addColumn<QByteArray>("body");
    // The encoding column holds the name the parser must report, which differs by case: undeclared
    // Big5 is reported as "Big5-HKSCS", while a correct big5 declaration keeps "big5".
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("title");

    // Prepends the optional declaration as Latin-1 and places the title in %1; every row shares
    // the same single reference.
    const auto asx = [](const QString& title, const char* declaration = "") -> QString {
        return QString::fromLatin1(declaration) +
               QStringLiteral("<asx version=\"3.0\">\r\n<entry>\r\n  <title>%1</title>\r\n"
                              "  <ref href=\"mms://a.test/live\"/>\r\n</entry>\r\n</asx>\r\n")
                   .arg(title);
    };
    const char* declaresGb2312 = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n";
    const char* declaresUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    const char* declaresBig5 = "<?xml version=\"1.0\" encoding=\"big5\"?>\r\n";
    const QString cnr = QStringLiteral("中国之声 新闻和报纸摘要");
    const QString eason = QStringLiteral("陳奕迅 - 十年");
    const QString rthk = QStringLiteral("香港電台第一台");
    const QString iu = QStringLiteral("아이유 - 좋은 날");
    const QString kbs = QStringLiteral("KBS 클래식 FM");

    // None of these undeclared rows has a charset in the content type, so each encoding must be
    // told apart from the bytes alone.
    QTest::newRow("gbk undeclared") << encoded("GB18030", asx(cnr)) << "video/x-ms-asf"
                                    << "GB18030" << cnr;
    QTest::newRow("big5 undeclared") << encoded("Big5", asx(eason)) << "video/x-ms-asf"
                                     << "Big5-HKSCS" << eason;
    QTest::newRow("big5 station name undeclared") << encoded("Big5", asx(rthk)) << ""
                                                  << "Big5-HKSCS" << rthk;
    QTest::newRow("cp949 undeclared") << encoded("windows-949", asx(iu)) << "video/x-ms-asf"
                                      << "windows-949" << iu;
    // Latin letters mixed with Hangul must still be detected as windows-949.
    QTest::newRow("cp949 with latin undeclared") << encoded("windows-949", asx(kbs)) << ""
                                                 << "windows-949" << kbs;
    QTest::newRow("utf-8 declared") << asx(eason, declaresUtf8).toUtf8() << ""
                                    << "UTF-8" << eason;
    // Undeclared UTF-8 served as text/html is still read as UTF-8.
    QTest::newRow("utf-8 undeclared") << asx(iu).toUtf8() << "text/html"
                                      << "UTF-8" << iu;
    // Declarations that do not match the bytes.
    QTest::newRow("big5 declared as gb2312") << encoded("Big5", asx(eason, declaresGb2312)) << ""
                                             << "Big5-HKSCS" << eason;
    // A gb2312 declaration on Korean bytes is overruled and windows-949 is reported.
    QTest::newRow("cp949 declared as gb2312")
        << encoded("windows-949", asx(iu, declaresGb2312)) << ""
        << "windows-949" << iu;
    // A big5 declaration on GB bytes is overruled and GB18030 is reported.
    QTest::newRow("gbk declared as big5") << encoded("GB18030", asx(cnr, declaresBig5)) << ""
                                          << "GB18030" << cnr;
    QTest::newRow("big5 declared as utf-8") << encoded("Big5", asx(rthk, declaresUtf8)) << ""
                                            << "Big5-HKSCS" << rthk;
    // The server's charset is overruled in the same way as a declaration when the bytes disagree
    // with it.
    QTest::newRow("big5 served as gbk")
        << encoded("Big5", asx(eason)) << "video/x-ms-asf; charset=GBK"
        << "Big5-HKSCS" << eason;
    // A declaration that is right keeps its name.
    QTest::newRow("big5 declared as big5") << encoded("Big5", asx(eason, declaresBig5)) << ""
                                           << "big5" << eason;
}

// describe() checks the title and the single reference together, so a decoding error in either
// part fails the row.
void TestPlaylistParser::legacyEncodings()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    QFETCH(QString, encoding);
    QFETCH(QString, title);

    const PlaylistParse parse = parsePlaylist(body, contentType, kBase);
    QCOMPARE(parse.format, PlaylistFormat::Asx);
    QCOMPARE(parse.encoding, encoding);
    QCOMPARE(describe(parse), QStringList{title + u": mms://a.test/live"});
}

void TestPlaylistParser::regionDecidesAmbiguousText_data()
{
    // The bytes of 地方 in GBK are 華源 in Big5: too close to call, the station's region
    // decides, and a declaration of its own decides over the region.
    QTest::addColumn<QString>("declared");
    // This column type is why the metatype declaration at the top of the file is needed.
    QTest::addColumn<TitleRegion>("region");
    QTest::addColumn<QString>("title");
    // With no hint the GB reading wins, the same result as Mainland.
    QTest::newRow("no hint") << QString() << TitleRegion::Unknown << QStringLiteral("地方");
    QTest::newRow("mainland") << QString() << TitleRegion::Mainland << QStringLiteral("地方");
    QTest::newRow("hong kong, taiwan")
        << QString() << TitleRegion::HongKongTaiwan << QStringLiteral("華源");
    // A declaration inside the document outranks the region passed by the caller, in both
    // directions.
    QTest::newRow("declared big5 on a mainland station")
        << QStringLiteral("big5") << TitleRegion::Mainland << QStringLiteral("華源");
    QTest::newRow("declared gb2312 on a hong kong station")
        << QStringLiteral("gb2312") << TitleRegion::HongKongTaiwan << QStringLiteral("地方");
}

// Every row feeds the same GB18030 bytes; only the optional declaration and the region change, and
// the check is on the playlist-level title.
void TestPlaylistParser::regionDecidesAmbiguousText()
{
    QFETCH(QString, declared);
    QFETCH(TitleRegion, region);
    QFETCH(QString, title);

    // The <title> sits outside <entry>, so it fills parse.title rather than an entry's title.
    QString text = QStringLiteral("<asx><title>地方</title><entry><ref href=\"mms://a.test/x\"/>"
                                  "</entry></asx>");
    // The declaration is added only when the row names one, so the no-declaration rows leave the
    // bytes ambiguous.
    if (!declared.isEmpty())
        text.prepend(QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(declared));
    // The region is passed as a fourth argument, and an empty content type gives no charset hint.
    const PlaylistParse parse = parsePlaylist(encoded("GB18030", text), {}, kBase, region);
    QCOMPARE(parse.format, PlaylistFormat::Asx);
    QCOMPARE(parse.title, title);
}

void TestPlaylistParser::gb18030IsAvailable()
{
    // The GBK fallback relies on Qt's ICU-backed converters; a Qt built without ICU would
    // read Chinese playlists as garbage.
    QStringDecoder decoder("GB18030");
    QVERIFY(decoder.isValid());
    QCOMPARE(decoder.decode(QByteArray("\xB1\xB1\xBE\xA9")), QStringLiteral("北京"));
}

// Each row is the head of a body, and looksLikeText decides whether it can be read as text at all.
void TestPlaylistParser::streamBytesAreNotText_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("text");
    QTest::newRow("asx") << QByteArray("<asx version=\"3.0\">") << true;
    // Bytes with the high bit set, as GBK text has, must still count as text.
    QTest::newRow("gbk text") << gbk(QStringLiteral("[Reference]\r\nRef1=mms://a/交通")) << true;
    // The length of 6 keeps the embedded NUL bytes that a plain C string would cut off. NULs after
    // a UTF-16 byte-order mark still count as text.
    QTest::newRow("utf-16 bom") << QByteArray("\xFF\xFE<\0a\0", 6) << true;
    QTest::newRow("id3") << QByteArray("ID3\x04\x00\x00\x00\x00", 8) << false;
    QTest::newRow("mpeg sync") << QByteArray("\xFF\xFB\x90\x64", 4) << false;
    QTest::newRow("adts") << QByteArray("\xFF\xF1\x50\x80", 4) << false;
    QTest::newRow("ogg") << QByteArray("OggS\x00\x02", 6) << false;
    QTest::newRow("asf header") << QByteArray("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8) << false;
    // The literal is split so that "def" is not read as part of the \x02 hex escape; with the
    // split, the body is eight bytes and contains control bytes.
    QTest::newRow("control bytes") << QByteArray("abc\x01\x02"
                                                 "def",
                                                 8)
                                   << false;
}

void TestPlaylistParser::streamBytesAreNotText()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, text);
    QCOMPARE(looksLikeText(head), text);
}

// Four of the six references must be skipped: the file URL, the Windows path, the javascript one
// and the empty href.
void TestPlaylistParser::localAndForeignReferencesAreDropped()
{
    const QByteArray body = "<asx><entry>"
                            "<ref href=\"file:///etc/passwd\"/>"
                            "<ref href=\"C:\\Music\\a.wma\"/>"
                            "<ref href=\"javascript:alert(1)\"/>"
                            "<ref href=\"\"/>"
                            "<ref href=\"MMS://A.test/Upper\"/>"
                            "<ref href=\"rtsp://a.test/r\"/>"
                            "</entry></asx>";
    const PlaylistParse parse = parsePlaylist(body, {}, kBase);
    QCOMPARE(parse.format, PlaylistFormat::Asx);
    QCOMPARE(parse.skippedReferences, 4);
    // The upper-case MMS scheme is accepted and its address is returned with its case unchanged;
    // rtsp is kept too.
    QCOMPARE(parse.addresses(), (QStringList{"MMS://A.test/Upper", "rtsp://a.test/r"}));

    // Without a usable base, relative references have nowhere to point.
    const PlaylistParse noBase = parsePlaylist("[playlist]\nFile1=stream.mp3\n", {}, QUrl());
    // With an invalid base the relative File1 cannot resolve. Its entry is dropped entirely, so an
    // entry with no usable references is not kept.
    QCOMPARE(noBase.format, PlaylistFormat::Pls);
    QVERIFY(noBase.entries.isEmpty());
    QCOMPARE(noBase.skippedReferences, 1);
}

void TestPlaylistParser::flatAddressesKeepOrderWithoutDuplicates()
{
    // References run 1, 2, 2, 3, 1 across three entries.
    const QByteArray body =
        "<asx><entry><ref href=\"mms://a.test/1\"/><ref href=\"mms://a.test/2\"/></entry>"
        "<entry><ref href=\"mms://a.test/2\"/><ref href=\"mms://a.test/3\"/></entry>"
        "<entry><ref href=\"mms://a.test/1\"/></entry></asx>";
    const PlaylistParse parse = parsePlaylist(body, {}, kBase);
    // Duplicates stay in the entries themselves; only addresses() removes them, keeping the first
    // occurrences, which gives 1, 2, 3.
    QCOMPARE(parse.entries.size(), 3);
    QCOMPARE(parse.addresses(),
             (QStringList{"mms://a.test/1", "mms://a.test/2", "mms://a.test/3"}));
}

// No application object is created, so the parser and the encoders must work without one.
QTEST_APPLESS_MAIN(TestPlaylistParser)
#include "tst_playlistparser.moc"
