// The Chinese face names the windows ask for resolve to the installed Noto CJK fonts, which
// hold the glyphs of the captions.
#include "app/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QRawFont>
#include <QTest>

class TestFonts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { tavirel::installFontSubstitutions(); }

    void substitution_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("resolved");
        QTest::newRow("黑体") << QStringLiteral("黑体") << QStringLiteral("Noto Sans CJK SC");
        QTest::newRow("宋体") << QStringLiteral("宋体") << QStringLiteral("Noto Serif CJK SC");
    }

    void substitution()
    {
        QFETCH(QString, requested);
        QFETCH(QString, resolved);
        QVERIFY2(QFontDatabase::families().contains(resolved),
                 "the Noto CJK fonts (fonts-noto-cjk) are not installed");
        const QStringList substitutes = QFont::substitutes(requested); // Qt keeps them lower-case
        QVERIFY(!substitutes.isEmpty());
        QCOMPARE(substitutes.first(), resolved.toLower());

        QFont font(requested, 9);
        const QFontInfo info(font);
        QCOMPARE(info.family(), resolved);

        // The captions' characters are in the font itself, not borrowed from a fallback.
        const QString text =
            QStringLiteral("Tavirel网络收音机迷你免安装版国内电台港澳台电台关于我们帮助最小化");
        const QFontMetrics metrics(font);
        const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
        QVERIFY(raw.isValid());
        QCOMPARE(raw.familyName(), resolved);
        for (const QChar c : text) {
            QVERIFY2(metrics.inFontUcs4(c.unicode()), qPrintable(QString(c)));
            QVERIFY2(raw.supportsCharacter(c), qPrintable(QString(c)));
        }
    }

    // Without the substitution the names would fall to some other face.
    void namesAreNotInstalledFaces()
    {
        QVERIFY(!QFontDatabase::families().contains(QStringLiteral("黑体")));
        QVERIFY(!QFontDatabase::families().contains(QStringLiteral("宋体")));
    }
};

QTEST_MAIN(TestFonts)
#include "tst_fonts.moc"
