// In-stream titles: which encoding a title's bytes are in, with and without the station's
// region as a hint, what is not shown at all, the StreamTitle field of a metadata block,
// titles libVLC read from an ASF header, and the same recognition over longer text.

#include "stream/titletext.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>
#include <cstdio>
#include <cstdlib>

using namespace tavirel;

Q_DECLARE_METATYPE(tavirel::TitleRegion)

namespace {

// The bytes a station sends for a title, in the encoding its system uses. The inputs are
// written as Unicode text so that the tables stay readable.
QByteArray encoded(const char* encoding, const QString& text)
{
    QStringEncoder encoder(encoding);
    const QByteArray bytes = encoder.encode(text);
    if (!encoder.isValid() || encoder.hasError()) {
        // A broken table row, not a failure of the code under test.
        std::fprintf(stderr, "cannot encode test input in %s\n", encoding);
        std::abort();
    }
    return bytes;
}

QByteArray gbk(const QString& text)
{
    return encoded("GB18030", text);
}

QByteArray big5(const QString& text)
{
    return encoded("Big5-HKSCS", text);
}

QByteArray korean(const QString& text)
{
    return encoded("windows-949", text);
}

QByteArray latin1(const QString& text)
{
    return text.toLatin1();
}

// Bytes as libVLC hands over an ASF title whose encoder wrote one byte per UTF-16 unit:
// each byte one character, U+0000-U+00FF.
QString asUnits(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// What a result reads as in a comparison: the title, or a marker for none.
QString orHidden(const std::optional<QString>& title)
{
    return title.value_or(QStringLiteral("<not shown>"));
}

// A metadata block as servers send it: padded with NULs to a multiple of 16 bytes.
QByteArray padded(const QByteArray& block)
{
    QByteArray out = block;
    out.append((16 - out.size() % 16) % 16, '\0');
    return out;
}

} // namespace

class TestTitleText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void legacyCodecsAreAvailable_data();
    void legacyCodecsAreAvailable();
    void decodes_data();
    void decodes();
    void hintDecidesAmbiguousBytes_data();
    void hintDecidesAmbiguousBytes();
    void engineTitles_data();
    void engineTitles();
    void legacyDocuments_data();
    void legacyDocuments();
    void streamTitle_data();
    void streamTitle();
    void titleFromMetadataBlock();
};

void TestTitleText::legacyCodecsAreAvailable_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("GB18030") << QByteArray("GB18030");
    QTest::newRow("Big5-HKSCS") << QByteArray("Big5-HKSCS");
    QTest::newRow("windows-949") << QByteArray("windows-949");
}

// Without these, every legacy title is dropped: Qt must have been built with ICU.
void TestTitleText::legacyCodecsAreAvailable()
{
    QFETCH(QByteArray, name);
    QVERIFY(QStringDecoder(name.constData()).isValid());
}

void TestTitleText::decodes_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<TitleRegion>("hint");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("expected");

    const auto shown = [](const char* name, const QByteArray& raw, TitleRegion hint,
                          const QString& expected) {
        QTest::newRow(name) << raw << hint << true << expected;
    };
    const auto hidden = [](const char* name, const QByteArray& raw, TitleRegion hint) {
        QTest::newRow(name) << raw << hint << false << QString();
    };
    using R = TitleRegion;

    // Simplified Chinese in GBK/GB18030.
    const QString zhou = QStringLiteral("周杰伦 - 晴天");
    const QString cnr = QStringLiteral("中国之声 新闻和报纸摘要");
    const QString mixed = QStringLiteral("Jay Chou 周杰伦 - 晴天 (Live)");
    shown("gbk, no hint", gbk(zhou), R::Unknown, zhou);
    shown("gbk, mainland", gbk(zhou), R::Mainland, zhou);
    shown("gbk news, no hint", gbk(cnr), R::Unknown, cnr);
    shown("gbk news, mainland", gbk(cnr), R::Mainland, cnr);
    shown("gbk with latin, no hint", gbk(mixed), R::Unknown, mixed);
    shown("gbk with latin, mainland", gbk(mixed), R::Mainland, mixed);
    // A clear reading wins over a hint that points elsewhere.
    shown("gbk news on a hong kong station", gbk(cnr), R::HongKongTaiwan, cnr);
    shown("gbk on a korean station", gbk(zhou), R::Abroad, zhou);

    // Traditional Chinese in Big5 and Big5-HKSCS.
    const QString eason = QStringLiteral("陳奕迅 - 十年");
    const QString rthk = QStringLiteral("香港電台第一台");
    const QString mayday = QStringLiteral("五月天 - 倔強");
    const QString cantonese = QStringLiteral("佢哋嘅歌"); // 哋 and 嘅 exist only in HKSCS
    shown("big5, no hint", big5(eason), R::Unknown, eason);
    shown("big5, hong kong", big5(eason), R::HongKongTaiwan, eason);
    shown("big5 station name, no hint", big5(rthk), R::Unknown, rthk);
    shown("big5 station name, hong kong", big5(rthk), R::HongKongTaiwan, rthk);
    shown("big5 on a mainland station", big5(mayday), R::Mainland, mayday);
    shown("hkscs cantonese, no hint", big5(cantonese), R::Unknown, cantonese);
    shown("hkscs cantonese, hong kong", big5(cantonese), R::HongKongTaiwan, cantonese);

    // Korean in CP949.
    const QString iu = QStringLiteral("아이유 - 좋은 날");
    const QString sg = QStringLiteral("SG워너비 - 내 사람"); // Hangul glued to Latin letters
    shown("cp949, no hint", korean(iu), R::Unknown, iu);
    shown("cp949, abroad", korean(iu), R::Abroad, iu);
    shown("cp949 with latin, no hint", korean(sg), R::Unknown, sg);
    shown("cp949 with latin, abroad", korean(sg), R::Abroad, sg);
    // A single syllable glued to a Latin letter, which an ideograph would not be.
    shown("cp949 one syllable after a letter", korean(QStringLiteral("B형")), R::Unknown,
          QStringLiteral("B형"));

    // Quotes and semicolons are ordinary characters inside a title.
    const QString quoted = QStringLiteral("Rock 'n' Roll; 摇滚 '现场'");
    shown("gbk with quote and semicolon", gbk(quoted), R::Unknown, quoted);

    // UTF-8 is taken as it is, whatever the hint.
    shown("utf-8 chinese", zhou.toUtf8(), R::HongKongTaiwan, zhou);
    shown("utf-8 korean", iu.toUtf8(), R::Mainland, iu);
    shown("utf-8 with byte order mark", "\xEF\xBB\xBF" + eason.toUtf8(), R::Unknown, eason);
    shown("utf-8 latin", QStringLiteral("Café del Mar").toUtf8(), R::Unknown,
          QStringLiteral("Café del Mar"));
    shown("ascii", QByteArray("Radio Paradise - Song 2"), R::Abroad,
          QStringLiteral("Radio Paradise - Song 2"));

    // Whitespace.
    shown("surrounding whitespace trimmed", "  \t" + gbk(zhou) + " \r\n", R::Unknown, zhou);
    shown("inner tab and line break become one space each", QByteArray("Artist\t-\r\nSong"),
          R::Unknown, QStringLiteral("Artist - Song"));
    hidden("empty", QByteArray(), R::Unknown);
    hidden("only spaces", QByteArray("   \r\n"), R::Mainland);
    hidden("only a byte order mark", QByteArray("\xEF\xBB\xBF"), R::Unknown);

    // Not shown rather than shown as garbage.
    hidden("high bytes valid in no encoding", QByteArray("\x80\xFF\x80\xFF\x80"), R::Unknown);
    hidden("high bytes valid in no encoding, hinted", QByteArray("\x80\xFF\x80\xFF\x80"),
           R::Mainland);
    // Latin-1 é at the end is a lead byte without its second byte in every CJK encoding.
    hidden("latin-1 lone accented letter", latin1(QStringLiteral("Café")), R::Unknown);
    hidden("latin-1 lone accented letter, abroad", latin1(QStringLiteral("Café")), R::Abroad);
    // These decode without error as GB18030 and Big5, into one rare ideograph inside a
    // Latin word each time.
    hidden("latin-1 accented letters inside words",
           latin1(QStringLiteral("Motörhead - Ace of Spades")), R::Unknown);
    hidden("latin-1 accented letters inside words, abroad",
           latin1(QStringLiteral("Sigur Rós - Hoppípolla")), R::Abroad);
    // Here the accented letter and the next one read as a frequent ideograph ("M閘odie",
    // "宁ic"), which only its Latin neighbours give away.
    hidden("latin-1 reading as a frequent ideograph inside a word",
           latin1(QStringLiteral("Mélodie")), R::Unknown);
    hidden("latin-1 reading as a frequent ideograph at a word start",
           latin1(QStringLiteral("Éric Serra")), R::Unknown);
    hidden("latin-1 sharp s reading as an ideograph", latin1(QStringLiteral("Straße")),
           R::Mainland);
    hidden("gbk cut inside a character", gbk(QStringLiteral("周杰伦")).chopped(1), R::Mainland);
    hidden("control character in utf-8", QByteArray("Artist\x01 - Song"), R::Unknown);
    hidden("control character in gbk", gbk(QStringLiteral("周杰伦\x1b晴天")), R::Mainland);
    hidden("replacement character in utf-8", QStringLiteral("周杰伦 - \uFFFD").toUtf8(),
           R::Unknown);
}

void TestTitleText::decodes()
{
    QFETCH(QByteArray, raw);
    QFETCH(TitleRegion, hint);
    QFETCH(bool, shown);
    QFETCH(QString, expected);

    const std::optional<QString> title = decodeTitle(raw, hint);
    QCOMPARE(orHidden(title), shown ? expected : orHidden(std::nullopt));
}

void TestTitleText::hintDecidesAmbiguousBytes_data()
{
    // The same bytes spell real text in two encodings, with characters equally frequent in
    // both, so the bytes alone cannot tell and the station's region must.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QByteArray>("firstEncoding");
    QTest::addColumn<TitleRegion>("firstRegion");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QByteArray>("secondEncoding");
    QTest::addColumn<TitleRegion>("secondRegion");
    QTest::addColumn<QString>("withoutHint");

    QTest::newRow("gbk 地方 or big5 華源")
        << QStringLiteral("地方") << QByteArray("GB18030") << TitleRegion::Mainland
        << QStringLiteral("華源") << QByteArray("Big5-HKSCS") << TitleRegion::HongKongTaiwan
        << QStringLiteral("地方");
    QTest::newRow("cp949 우리 or gbk 快府")
        << QStringLiteral("우리") << QByteArray("windows-949") << TitleRegion::Abroad
        << QStringLiteral("快府") << QByteArray("GB18030") << TitleRegion::Mainland
        << QStringLiteral("快府");
    QTest::newRow("gbk 匆匆 or big5 棍棍")
        << QStringLiteral("匆匆") << QByteArray("GB18030") << TitleRegion::Mainland
        << QStringLiteral("棍棍") << QByteArray("Big5-HKSCS") << TitleRegion::HongKongTaiwan
        << QStringLiteral("棍棍");
}

void TestTitleText::hintDecidesAmbiguousBytes()
{
    QFETCH(QString, first);
    QFETCH(QByteArray, firstEncoding);
    QFETCH(TitleRegion, firstRegion);
    QFETCH(QString, second);
    QFETCH(QByteArray, secondEncoding);
    QFETCH(TitleRegion, secondRegion);
    QFETCH(QString, withoutHint);

    const QByteArray raw = encoded(firstEncoding.constData(), first);
    QCOMPARE(encoded(secondEncoding.constData(), second), raw);

    QCOMPARE(orHidden(decodeTitle(raw, firstRegion)), first);
    QCOMPARE(orHidden(decodeTitle(raw, secondRegion)), second);
    // With no hint, an exact tie goes to the more common source: mainland, then Hong Kong
    // and Taiwan, then Korea.
    QCOMPARE(orHidden(decodeTitle(raw, TitleRegion::Unknown)), withoutHint);
}

void TestTitleText::engineTitles_data()
{
    QTest::addColumn<QString>("reported"); // the title as libVLC gives it
    QTest::addColumn<TitleRegion>("hint");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("expected");

    const auto shown = [](const char* name, const QString& reported, TitleRegion hint,
                          const QString& expected) {
        QTest::newRow(name) << reported << hint << true << expected;
    };
    const auto hidden = [](const char* name, const QString& reported, TitleRegion hint) {
        QTest::newRow(name) << reported << hint << false << QString();
    };
    using R = TitleRegion;

    // Legacy bytes one per UTF-16 unit are read again.
    const QString zhou = QStringLiteral("周杰伦 - 晴天");
    const QString mixed = QStringLiteral("Jay Chou 周杰伦 - 晴天 (Live)");
    const QString eason = QStringLiteral("陳奕迅 - 十年");
    const QString rthk = QStringLiteral("香港電台第一台");
    const QString iu = QStringLiteral("아이유 - 좋은 날");
    shown("gbk as units, mainland", asUnits(gbk(zhou)), R::Mainland, zhou);
    shown("gbk as units, no hint", asUnits(gbk(zhou)), R::Unknown, zhou);
    shown("gbk with latin as units", asUnits(gbk(mixed)), R::Mainland, mixed);
    shown("big5 as units, hong kong", asUnits(big5(eason)), R::HongKongTaiwan, eason);
    shown("big5 station name as units, no hint", asUnits(big5(rthk)), R::Unknown, rthk);
    shown("cp949 as units, abroad", asUnits(korean(iu)), R::Abroad, iu);
    shown("cp949 as units, no hint", asUnits(korean(iu)), R::Unknown, iu);
    // The hint settles bytes that spell text in two encodings, as for stream titles.
    shown("ambiguous bytes as units, mainland", asUnits(gbk(QStringLiteral("地方"))), R::Mainland,
          QStringLiteral("地方"));
    shown("ambiguous bytes as units, hong kong", asUnits(gbk(QStringLiteral("地方"))),
          R::HongKongTaiwan, QStringLiteral("華源"));
    // UTF-8 bytes one per unit are UTF-8 too.
    shown("utf-8 as units", asUnits(zhou.toUtf8()), R::Unknown, zhou);

    // Western titles in Latin-1 stay as they came.
    for (const char* title : {"Café del Mar", "Motörhead - Ace of Spades", "Sigur Rós - Hoppípolla",
                              "Mélodie", "Éric Serra - Le Grand Bleu", "Straße der Lieder",
                              "Café à Paris", "¿Dónde estás? «Live»", "Beyoncé - Déjà Vu"}) {
        const QString text = QString::fromUtf8(title);
        QTest::newRow(title) << text << R::Mainland << true << text;
    }
    shown("ascii", QStringLiteral("Radio Paradise - Song 2"), R::Abroad,
          QStringLiteral("Radio Paradise - Song 2"));
    shown("already unicode", zhou, R::HongKongTaiwan, zhou);
    shown("surrounding spaces trimmed", QStringLiteral("  Song 2 "), R::Unknown,
          QStringLiteral("Song 2"));

    // Neither a clean legacy reading nor Western text: not shown.
    hidden("high bytes valid in no encoding", asUnits("\x80\xFF\x80\xFF\x80"), R::Unknown);
    hidden("gbk cut inside a character", asUnits(gbk(QStringLiteral("周杰伦")).chopped(1)),
           R::Mainland);
    hidden("latin-1 control characters", asUnits("Song \x85\x86 title"), R::Unknown);
    hidden("accented letters with no ascii letter", QStringLiteral("ÄÖ ÜÉ"), R::Unknown);
    hidden("long run of symbols", QStringLiteral("Live ¡¡¡"), R::Unknown);
    hidden("empty", QString(), R::Unknown);
    hidden("only spaces", QStringLiteral("   "), R::Mainland);
}

void TestTitleText::engineTitles()
{
    QFETCH(QString, reported);
    QFETCH(TitleRegion, hint);
    QFETCH(bool, shown);
    QFETCH(QString, expected);

    QCOMPARE(orHidden(repairEngineTitle(reported, hint)),
             shown ? expected : orHidden(std::nullopt));
}

void TestTitleText::legacyDocuments_data()
{
    // Longer text, markup and line breaks around the legacy characters.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<TitleRegion>("hint");
    QTest::addColumn<QString>("encoding"); // empty: no reading
    QTest::addColumn<QString>("text");

    const auto doc = [](const QString& inner) {
        return QStringLiteral("<asx>\r\n\t<title>%1</title>\f\n</asx>\n").arg(inner);
    };
    const QString zhou = doc(QStringLiteral("周杰伦 - 晴天"));
    const QString eason = doc(QStringLiteral("陳奕迅 - 十年"));
    const QString iu = doc(QStringLiteral("아이유 - 좋은 날"));
    QTest::newRow("gbk") << gbk(zhou) << TitleRegion::Unknown << "GB18030" << zhou;
    QTest::newRow("big5") << big5(eason) << TitleRegion::Unknown << "Big5-HKSCS" << eason;
    QTest::newRow("cp949") << korean(iu) << TitleRegion::Unknown << "windows-949" << iu;
    QTest::newRow("big5 on a mainland station")
        << big5(eason) << TitleRegion::Mainland << "Big5-HKSCS" << eason;
    QTest::newRow("ambiguous, hong kong")
        << gbk(doc(QStringLiteral("地方"))) << TitleRegion::HongKongTaiwan << "Big5-HKSCS"
        << doc(QStringLiteral("華源"));
    QTest::newRow("ascii only") << QByteArray("<asx><title>News</title></asx>")
                                << TitleRegion::Mainland << QString() << QString();
    QTest::newRow("control character") << gbk(doc(QStringLiteral("周杰伦\x1b晴天")))
                                       << TitleRegion::Unknown << QString() << QString();
    QTest::newRow("latin-1") << latin1(doc(QStringLiteral("Mélodie"))) << TitleRegion::Unknown
                             << QString() << QString();
}

void TestTitleText::legacyDocuments()
{
    QFETCH(QByteArray, raw);
    QFETCH(TitleRegion, hint);
    QFETCH(QString, encoding);
    QFETCH(QString, text);

    const std::optional<LegacyReading> reading = readLegacyCjk(raw, hint);
    QCOMPARE(reading ? reading->encoding : QString(), encoding);
    QCOMPARE(reading ? reading->text : QString(), text);
}

void TestTitleText::streamTitle_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("title");

    QTest::newRow("title and url")
        << padded("StreamTitle='Artist - Song';StreamUrl='';") << QByteArray("Artist - Song");
    QTest::newRow("quote and semicolon in the value")
        << padded("StreamTitle='Rock 'n' Roll; live';StreamUrl='';")
        << QByteArray("Rock 'n' Roll; live");
    QTest::newRow("quote-semicolon not followed by a field")
        << padded("StreamTitle='A';B';StreamUrl='http://radio.test/';") << QByteArray("A';B");
    QTest::newRow("value ending in a quote")
        << padded("StreamTitle='Say 'Hi'';") << QByteArray("Say 'Hi'");
    QTest::newRow("title after url")
        << padded("StreamUrl='http://radio.test/';StreamTitle='Song';") << QByteArray("Song");
    QTest::newRow("url holding a title-like text")
        << padded("StreamUrl='http://radio.test/?StreamTitle=';StreamTitle='Real';")
        << QByteArray("Real");
    QTest::newRow("space between fields")
        << padded("StreamTitle='Song'; StreamUrl='';") << QByteArray("Song");
    QTest::newRow("key in another case") << padded("streamtitle='Song';") << QByteArray("Song");
    QTest::newRow("without the last semicolon")
        << padded("StreamTitle='Song'") << QByteArray("Song");
    QTest::newRow("closing quote cut off") << padded("StreamTitle='Song") << QByteArray("Song");
    QTest::newRow("trailing line break") << padded("StreamTitle='Song';\r\n") << QByteArray("Song");
    QTest::newRow("no padding") << QByteArray("StreamTitle='Song';") << QByteArray("Song");
    QTest::newRow("raw gbk bytes kept as they are")
        << padded("StreamTitle='" + gbk(QStringLiteral("周杰伦 - 晴天")) + "';")
        << gbk(QStringLiteral("周杰伦 - 晴天"));
    QTest::newRow("empty title") << padded("StreamTitle='';StreamUrl='x';") << QByteArray();
    QTest::newRow("title of one quote") << padded("StreamTitle=''';") << QByteArray("'");
    QTest::newRow("no title field") << padded("StreamUrl='http://radio.test/';") << QByteArray();
    QTest::newRow("only padding") << QByteArray(32, '\0') << QByteArray();
    QTest::newRow("empty block") << QByteArray() << QByteArray();
    QTest::newRow("not a field list") << padded("hello world") << QByteArray();
    QTest::newRow("title text after the padding is not read")
        << QByteArray("StreamUrl='';\0StreamTitle='x';", 30) << QByteArray();
}

void TestTitleText::streamTitle()
{
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, title);
    QCOMPARE(streamTitleFromMetadata(block), title);
}

// The two steps together, as the player uses them on a Korean station's block.
void TestTitleText::titleFromMetadataBlock()
{
    const QString title = QStringLiteral("빅뱅 - 거짓말");
    const QByteArray block = padded("StreamTitle='" + korean(title) + "';StreamUrl='';");
    QCOMPARE(orHidden(decodeTitle(streamTitleFromMetadata(block), TitleRegion::Abroad)), title);
}

QTEST_GUILESS_MAIN(TestTitleText)
#include "tst_titletext.moc"
