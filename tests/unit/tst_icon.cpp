// The main window icon: the layout of the .ico file as Windows and Qt expect it, and what
// Qt shows of it once it is compiled in as the resource ":/icons/tavirel.ico".

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QTest>
#include <QtEndian>

namespace {

constexpr int IconSize = 32;
constexpr int HeaderBytes = 6 + 16; // ICONDIR plus one ICONDIRENTRY
constexpr int ImageBytes = 40 + 256 * 4 + IconSize * IconSize + IconSize * 4;
constexpr int FileBytes = HeaderBytes + ImageBytes;
static_assert(ImageBytes == 2216 && FileBytes == 2238);

const QString resourcePath = QStringLiteral(":/icons/tavirel.ico");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

quint8 u8(const QByteArray& d, int at)
{
    return static_cast<quint8>(d.at(at));
}
quint16 u16(const QByteArray& d, int at)
{
    return qFromLittleEndian<quint16>(d.constData() + at);
}
quint32 u32(const QByteArray& d, int at)
{
    return qFromLittleEndian<quint32>(d.constData() + at);
}
qint32 i32(const QByteArray& d, int at)
{
    return qFromLittleEndian<qint32>(d.constData() + at);
}

// The colour the file itself gives pixel (x, y), y counted from the top: the palette entry
// that the bottom-up XOR bitmap names.
QRgb filePixel(const QByteArray& ico, int x, int y)
{
    const int palette = HeaderBytes + 40;
    const int bits = palette + 256 * 4;
    const int index = u8(ico, bits + (IconSize - 1 - y) * IconSize + x);
    const int entry = palette + index * 4; // blue, green, red, reserved
    return qRgb(u8(ico, entry + 2), u8(ico, entry + 1), u8(ico, entry));
}

enum class Tone
{
    White,
    Blue,
    Black
};

bool looksLike(QRgb c, Tone tone)
{
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    switch (tone) {
    case Tone::White:
        return r >= 245 && g >= 245 && b >= 245;
    case Tone::Blue:
        return b >= 180 && r <= 60 && g <= 150 && b - r >= 120;
    case Tone::Black:
        return r <= 20 && g <= 20 && b <= 20;
    }
    return false;
}

QString describe(QRgb c)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

} // namespace

Q_DECLARE_METATYPE(Tone)

class TestIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resourceIsTheCheckedInFile();
    void fileLayout();
    void imageMatchesTheWindowsResourceImage();
    void qtReadsTheIcoFormat();
    void iconLoadsAt32();
    void qtShowsTheFilePixels();
    void designColours_data();
    void designColours();

private:
    QImage pixmapImage() const
    {
        const QIcon icon(resourcePath);
        return icon.pixmap(IconSize, IconSize).toImage().convertToFormat(QImage::Format_RGB32);
    }
};

void TestIcon::resourceIsTheCheckedInFile()
{
    const QByteArray compiled = readAll(resourcePath);
    QVERIFY2(!compiled.isEmpty(), "the resource :/icons/tavirel.ico is not compiled in");
    QCOMPARE(compiled, readAll(QStringLiteral(TAVIREL_SOURCE_DIR "/resources/tavirel.ico")));
}

void TestIcon::fileLayout()
{
    const QByteArray ico = readAll(resourcePath);
    QCOMPARE(ico.size(), FileBytes);

    // ICONDIR: reserved, type 1 (icon), one image.
    QCOMPARE(u16(ico, 0), quint16(0));
    QCOMPARE(u16(ico, 2), quint16(1));
    QCOMPARE(u16(ico, 4), quint16(1));

    // ICONDIRENTRY: 32 x 32, colour count 0 (= 256), 1 plane, 8 bpp, size, offset.
    QCOMPARE(u8(ico, 6), quint8(32));
    QCOMPARE(u8(ico, 7), quint8(32));
    QCOMPARE(u8(ico, 8), quint8(0));
    QCOMPARE(u8(ico, 9), quint8(0));
    QCOMPARE(u16(ico, 10), quint16(1));
    QCOMPARE(u16(ico, 12), quint16(8));
    QCOMPARE(u32(ico, 14), quint32(ImageBytes));
    QCOMPARE(u32(ico, 18), quint32(HeaderBytes));

    // BITMAPINFOHEADER: height covers the XOR image and the AND mask.
    const int bih = HeaderBytes;
    QCOMPARE(u32(ico, bih), quint32(40));
    QCOMPARE(i32(ico, bih + 4), IconSize);
    QCOMPARE(i32(ico, bih + 8), 2 * IconSize);
    QCOMPARE(u16(ico, bih + 12), quint16(1));
    QCOMPARE(u16(ico, bih + 14), quint16(8));
    QCOMPARE(u32(ico, bih + 16), quint32(0)); // BI_RGB
    const quint32 used = u32(ico, bih + 32);
    QVERIFY2(used == 0 || used == 256, qPrintable(QStringLiteral("biClrUsed %1").arg(used)));

    // 256 RGBQUADs whose reserved byte is zero.
    for (int i = 0; i < 256; ++i)
        QCOMPARE(u8(ico, bih + 40 + i * 4 + 3), quint8(0));

    // The AND mask, 4 bytes a row, is all zero: no transparent pixel.
    const QByteArray mask = ico.right(IconSize * 4);
    QCOMPARE(mask, QByteArray(IconSize * 4, '\0'));
}

void TestIcon::imageMatchesTheWindowsResourceImage()
{
    // The Windows resource script embeds this file as icon 30001: the same bytes as the
    // image inside the .ico.
    const QByteArray ico = readAll(resourcePath);
    const QByteArray image =
        readAll(QStringLiteral(TAVIREL_SOURCE_DIR "/resources/tavirel-icon-image.bin"));
    QCOMPARE(image.size(), ImageBytes);
    QVERIFY(image == ico.mid(HeaderBytes));
}

void TestIcon::qtReadsTheIcoFormat()
{
    QVERIFY2(QImageReader::supportedImageFormats().contains("ico"),
             "Qt's ico image plugin is missing");
    QImageReader reader(resourcePath);
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 1);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(IconSize, IconSize));
    // All-zero mask: Qt finds every pixel opaque.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < IconSize; ++y)
        for (int x = 0; x < IconSize; ++x)
            QCOMPARE(qAlpha(argb.pixel(x, y)), 255);
}

void TestIcon::iconLoadsAt32()
{
    const QIcon icon(resourcePath);
    QVERIFY(!icon.isNull());
    QVERIFY2(icon.availableSizes().contains(QSize(IconSize, IconSize)),
             qPrintable(QStringLiteral("%1 sizes").arg(icon.availableSizes().size())));
    const QPixmap pixmap = icon.pixmap(IconSize, IconSize);
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size(), QSize(IconSize, IconSize));
}

void TestIcon::qtShowsTheFilePixels()
{
    // What QIcon hands out is exactly what the file's palette and bitmap say, pixel by pixel.
    const QByteArray ico = readAll(resourcePath);
    const QImage shown = pixmapImage();
    QCOMPARE(shown.size(), QSize(IconSize, IconSize));
    for (int y = 0; y < IconSize; ++y)
        for (int x = 0; x < IconSize; ++x)
            QVERIFY2(
                shown.pixel(x, y) == filePixel(ico, x, y),
                qPrintable(QStringLiteral("(%1, %2): Qt %3, file %4")
                               .arg(x)
                               .arg(y)
                               .arg(describe(shown.pixel(x, y)), describe(filePixel(ico, x, y)))));
}

void TestIcon::designColours_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<Tone>("tone");

    // White ground in all four corners and between the cups and the button.
    QTest::newRow("top-left corner") << 0 << 0 << Tone::White;
    QTest::newRow("top-right corner") << 31 << 0 << Tone::White;
    QTest::newRow("bottom-left corner") << 0 << 31 << Tone::White;
    QTest::newRow("bottom-right corner") << 31 << 31 << Tone::White;
    QTest::newRow("inside the headband") << 16 << 8 << Tone::White;
    // Black headband across the top, black ear cups left and right.
    QTest::newRow("headband top") << 16 << 4 << Tone::Black;
    QTest::newRow("left cup") << 4 << 21 << Tone::Black;
    QTest::newRow("right cup") << 27 << 21 << Tone::Black;
    // The round blue button in the middle, left of and around the triangle.
    QTest::newRow("button left of triangle") << 11 << 20 << Tone::Blue;
    QTest::newRow("button above triangle") << 16 << 14 << Tone::Blue;
    QTest::newRow("button below triangle") << 16 << 25 << Tone::Blue;
    // The white play triangle on it.
    QTest::newRow("triangle") << 15 << 19 << Tone::White;
    QTest::newRow("triangle middle") << 16 << 20 << Tone::White;
}

void TestIcon::designColours()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(Tone, tone);
    const QRgb c = pixmapImage().pixel(x, y);
    QVERIFY2(looksLike(c, tone), qPrintable(describe(c)));
}

QTEST_MAIN(TestIcon)
#include "tst_icon.moc"
