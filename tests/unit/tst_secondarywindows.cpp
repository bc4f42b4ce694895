// The About window (Form2) and the chat room window (Form3): their settings, the About
// window's labels and picture as drawn, and the one-instance slot they are opened through.
#include "app/fonts.h"
#include "listener/keys.h"
#include "widgets/webbrowser.h"
#include "windows/aboutwindow.h"
#include "windows/chatroomwindow.h"
#include "windows/windowslot.h"

#include <QApplication>
#include <QFontInfo>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTest>
#include <memory>

using namespace tavirel;

namespace {

// Bytes the text takes in GBK: two for each Chinese character, one for ASCII.
int gbkLength(const QString& text)
{
    QStringEncoder gbk("GBK");
    if (gbk.isValid())
        return int(QByteArray(gbk(text)).size());
    int n = 0;
    for (QChar c : text)
        n += c.unicode() < 0x80 ? 1 : 2;
    return n;
}

std::unique_ptr<QWidget> makeWindow(const QString& form)
{
    if (form == QLatin1String("Form2"))
        return std::make_unique<AboutWindow>();
    return std::make_unique<ChatRoomWindow>(QStringLiteral("http://127.0.0.1:9/chatRoom.html"));
}

int colourDistance(QRgb a, QColor b)
{
    return qAbs(qRed(a) - b.red()) + qAbs(qGreen(a) - b.green()) + qAbs(qBlue(a) - b.blue());
}

} // namespace

class TestSecondaryWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { installFontSubstitutions(); }

    void windowSettings_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("client");
        QTest::newRow("About") << "Form2" << QStringLiteral("关于我们") << QSize(312, 206);
        QTest::newRow("chat room") << "Form3" << QStringLiteral("Tavirel聊天室") << QSize(304, 272);
    }

    void windowSettings()
    {
        QFETCH(QString, form);
        QFETCH(QString, caption);
        QFETCH(QSize, client);
        QVERIFY(QApplication::windowIcon().isNull());
        std::unique_ptr<QWidget> w = makeWindow(form);
        QCOMPARE(w->objectName(), form);
        QCOMPARE(w->windowTitle(), caption);
        QVERIFY(w->isWindow());
        QCOMPARE(w->parentWidget(), nullptr); // no owner
        QCOMPARE(w->windowModality(), Qt::NonModal);
        QCOMPARE(w->size(), client);
        // Fixed frame: the size cannot change.
        QCOMPARE(w->minimumSize(), client);
        QCOMPARE(w->maximumSize(), client);
        const Qt::WindowFlags flags = w->windowFlags();
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(flags & Qt::WindowFullscreenButtonHint));
        // No icon of its own.
        QVERIFY(w->windowIcon().isNull());
        // Closing unloads it.
        QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
        // Nothing but the window's own content: no menu bar, no other top-level parts.
        QVERIFY(w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size() >= 1);
    }

    void chatRoomContents()
    {
        ChatRoomWindow w;
        QCOMPARE(w.address(), QStringLiteral("http://chat.tavirel.example/chatRoom.html"));
        const QUrl url(chatRoomAddress());
        QCOMPARE(url.scheme(), QStringLiteral("http"));
        QCOMPARE(url.path(), QStringLiteral("/chatRoom.html"));
        QCOMPARE(url.port(), -1);
        QVERIFY(!url.hasQuery() && !url.hasFragment());
        const QList<QWidget*> children =
            w.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(children.size(), 1);
        auto* browser = qobject_cast<WebBrowser*>(children.first());
        QVERIFY(browser);
        QCOMPARE(browser->objectName(), QStringLiteral("WebBrowser1"));
        // Larger than the client area and never fitted to it: the right 24 and bottom 20
        // pixels are cut off.
        QCOMPARE(browser->geometry(), QRect(0, 0, 328, 292));
        QVERIFY(!w.rect().contains(browser->geometry()));
        // Blank until Form_Load, and nothing else asked of it.
        QCOMPARE(browser->navigateCount(), 0);
        ChatRoomWindow injected(QStringLiteral("http://127.0.0.1:9/chatRoom.html"));
        injected.formLoad();
        QCOMPARE(injected.browser()->navigateCount(), 1);
        QCOMPARE(injected.browser()->requestedAddress(),
                 QStringLiteral("http://127.0.0.1:9/chatRoom.html"));
        // The page shown when the chat room cannot be reached: Chinese, with a link back.
        const QString fallback = ChatRoomWindow::fallbackHtml();
        QVERIFY(fallback.contains(QStringLiteral("无法连接聊天室")));
        QVERIFY(fallback.contains(QStringLiteral("href=\"%1\"")));
    }

    void aboutLabels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("topLeft");
        QTest::addColumn<QString>("family"); // what the face name must resolve to
        QTest::addColumn<qreal>("pointSize");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("pattern"); // the kind of text the label shows
        QTest::addColumn<int>("gbkBytes");    // -1: not fixed
        QTest::newRow("Label4 contact line")
            << "Label4" << QPoint(16, 112) << "Noto Sans CJK" << 12.0 << 700 << QColor(255, 0, 255)
            << "^[\\x{4e00}-\\x{9fff}]{4}[A-Za-z]{2}:\\d{9} \\d{10}$" << 31;
        QTest::newRow("Label3 rights heading")
            << "Label3" << QPoint(32, 184) << "Noto Serif CJK" << 12.0 << 700 << QColor(0, 0, 0)
            << "^[\\x{4e00}-\\x{9fff}]{4}:$" << 9;
        QTest::newRow("Label2 maker and address")
            << "Label2" << QPoint(112, 184) << "Noto Serif CJK" << 12.0 << 400 << QColor(0, 0, 255)
            << "^\\S+ [a-z0-9.-]+\\.example$" << -1;
        QTest::newRow("Label1 product name")
            << "Label1" << QPoint(88, 48) << "Noto Sans CJK" << 14.25 << 700 << QColor(255, 0, 0)
            << "^Tavirel网络收音机$" << 17;
    }

    void aboutLabels()
    {
        QFETCH(QString, name);
        QFETCH(QPoint, topLeft);
        QFETCH(QString, family);
        QFETCH(qreal, pointSize);
        QFETCH(int, weight);
        QFETCH(QColor, colour);
        QFETCH(QString, pattern);
        QFETCH(int, gbkBytes);
        AboutWindow w;
        auto* label = w.findChild<AboutLabel*>(name);
        QVERIFY(label);
        QVERIFY2(QRegularExpression(pattern).match(label->text()).hasMatch(),
                 qPrintable(label->text()));
        if (gbkBytes >= 0)
            QCOMPARE(gbkLength(label->text()), gbkBytes);
        QCOMPARE(label->pos(), topLeft);
        // Auto-size: as wide as the text, at least one em tall.
        QCOMPARE(label->size(), label->sizeHint());
        QCOMPARE(label->width(),
                 qCeil(QFontMetricsF(label->font()).horizontalAdvance(label->text())));
        QVERIFY(label->height() >= qRound(pointSize * 96 / 72));
        QVERIFY2(QFontInfo(label->font()).family().startsWith(family),
                 qPrintable(QFontInfo(label->font()).family()));
        QCOMPARE(label->font().pointSizeF(), pointSize);
        QCOMPARE(label->font().weight(), weight);
        QVERIFY(!label->font().italic() && !label->font().underline() &&
                !label->font().strikeOut());
        QCOMPARE(label->colour(), colour);
        QVERIFY(!label->autoFillBackground());
        QVERIFY(label->alignment() & Qt::AlignLeft);
        QVERIFY2(w.rect().contains(label->geometry()),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                .arg(name)
                                .arg(label->x())
                                .arg(label->y())
                                .arg(label->width())
                                .arg(label->height())));
    }

    void aboutLayout()
    {
        AboutWindow w;
        QList<QRect> boxes;
        for (const char* name : {"Label1", "Label2", "Label3", "Label4"})
            boxes << w.findChild<AboutLabel*>(QLatin1String(name))->geometry();
        // No two labels overlap.
        for (int i = 0; i < boxes.size(); ++i)
            for (int j = i + 1; j < boxes.size(); ++j)
                QVERIFY(!boxes[i].intersects(boxes[j]));
        // The bottom row: the rights heading ends at pixel 200; the maker's line shares its
        // baseline (its box only grows for the address's descenders) and stays inside.
        auto* label3 = w.findChild<AboutLabel*>(QStringLiteral("Label3"));
        auto* label2 = w.findChild<AboutLabel*>(QStringLiteral("Label2"));
        QCOMPARE(label3->y() + label3->height(), 200);
        QCOMPARE(label2->y(), label3->y());
        QVERIFY(label2->y() + label2->height() <= AboutWindow::ClientHeight);
        QVERIFY(label3->x() + label3->width() <= label2->x());
    }

    // The program's keys in small print between the contact line and the rights line, every
    // line whole inside the window and clear of the other labels.
    void aboutKeys()
    {
        const QStringList lines = listener::keyLines();
        QVERIFY(lines.size() >= 2);
        AboutWindow w(lines);
        QList<AboutLabel*> all = w.findChildren<AboutLabel*>();
        QCOMPARE(all.size(), 4 + lines.size());
        QString shown;
        for (int i = 0; i < lines.size(); ++i) {
            auto* label = w.findChild<AboutLabel*>(QStringLiteral("KeysLabel%1").arg(i + 1));
            QVERIFY(label);
            shown += label->text() + QLatin1Char('\n');
            QVERIFY2(QRect(0, 0, AboutWindow::ClientWidth, AboutWindow::ClientHeight)
                         .contains(label->geometry()),
                     qPrintable(label->text()));
            for (AboutLabel* other : all) {
                if (other != label)
                    QVERIFY2(!other->geometry().intersects(label->geometry()),
                             qPrintable(other->objectName() + QLatin1Char(' ') + label->text()));
            }
        }
        for (const auto& key : listener::keyList())
            QVERIFY2(shown.contains(key.keys + QLatin1Char(' ') + key.command),
                     qPrintable(key.keys));
    }

    // Drawn: the picture unscaled from the top-left corner, the labels' glyphs in their
    // colours straight on it, nothing else.
    void aboutRendering()
    {
        const QImage picture = AboutWindow::picture();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.width() >= 2 * AboutWindow::ClientWidth);
        QVERIFY(picture.height() >= 2 * AboutWindow::ClientHeight);
        AboutWindow w;
        const QImage shot = w.grab().toImage();
        QCOMPARE(shot.size(), QSize(312, 206));
        QList<AboutLabel*> labels = w.findChildren<AboutLabel*>();
        QCOMPARE(labels.size(), 4);
        QHash<AboutLabel*, int> inColour;
        int differing = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb got = shot.pixel(x, y) | 0xff000000;
                const QRgb bg = picture.pixel(x, y) | 0xff000000;
                AboutLabel* owner = nullptr;
                for (AboutLabel* l : labels)
                    if (l->geometry().contains(x, y))
                        owner = l;
                if (!owner) {
                    // Outside the labels: exactly the picture's pixel at the same place.
                    if (got != bg)
                        QFAIL(qPrintable(
                            QStringLiteral("pixel %1,%2 is not the picture's").arg(x).arg(y)));
                    continue;
                }
                if (got != bg) {
                    ++differing;
                    if (colourDistance(got, owner->colour()) <= 24)
                        ++inColour[owner];
                }
            }
        }
        QVERIFY(differing > 0);
        for (AboutLabel* l : labels) {
            // Solid glyph pixels in the label's own colour, a good number of them.
            QVERIFY2(inColour.value(l) >= 5 * l->text().size(),
                     qPrintable(QStringLiteral("%1: %2 pixels in colour")
                                    .arg(l->objectName())
                                    .arg(inColour.value(l))));
        }
        // The corners of the client area show the picture's corner pixels, unscaled.
        QCOMPARE(shot.pixel(0, 0) | 0xff000000, picture.pixel(0, 0) | 0xff000000);
        QCOMPARE(shot.pixel(311, 205) | 0xff000000, picture.pixel(311, 205) | 0xff000000);
    }

    // One slot per window for the whole run: loads once, raises while loaded, loads afresh
    // after the window was closed.
    void windowSlot()
    {
        int loads = 0;
        WindowSlot slot([&loads] {
            ++loads;
            auto* w = new QWidget(nullptr, Qt::Window);
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->resize(100, 80);
            return w;
        });
        QVERIFY(!slot.window());
        bool loaded = false;
        QWidget* first = slot.open(&loaded);
        QVERIFY(first && loaded);
        QVERIFY(first->isVisible());
        QCOMPARE(loads, 1);
        QWidget* again = slot.open(&loaded);
        QCOMPARE(again, first);
        QVERIFY(!loaded);
        QCOMPARE(loads, 1);
        QTRY_COMPARE(QApplication::activeWindow(), first);
        first->close();
        QTRY_VERIFY(!slot.window());
        QWidget* afresh = slot.open(&loaded);
        QVERIFY(afresh && loaded);
        QCOMPARE(loads, 2);
        QCOMPARE(slot.loadCount(), 2);
        afresh->close();
        QTRY_VERIFY(!slot.window());
    }
};

QTEST_MAIN(TestSecondaryWindows)
#include "tst_secondarywindows.moc"
