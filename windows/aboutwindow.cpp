#include "aboutwindow.h"

#include "secondarywindow.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>
#include <algorithm>

static void initAboutResources()
{
    // The picture lives in a resource of this static library.
    Q_INIT_RESOURCE(about_picture);
}

namespace tavirel {

namespace {

// Rows of ink below the baseline for text in font (0: none), found by drawing it: font
// metrics' bounding boxes overstate CJK glyphs by a pixel or two. Antialiasing fringes
// fainter than a quarter are not ink: cutting them off shows no difference.
int inkBelowBaseline(const QFont& font, const QString& text, int ascent)
{
    const QFontMetricsF fm(font);
    const int width = qCeil(fm.horizontalAdvance(text)) + 4;
    const int height = ascent + qCeil(fm.descent()) + 4;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QPointF(0, ascent), text);
    }
    for (int y = height - 1; y > ascent; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        if (std::any_of(line, line + width, [](QRgb px) { return qAlpha(px) >= 64; }))
            return y - ascent;
    }
    return 0;
}

QFont labelFont(const QString& family, qreal pointSize, int weight)
{
    QFont font(family);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

} // namespace

AboutLabel::AboutLabel(const QString& objectName, const QString& text, const QFont& font,
                       const QColor& colour, QPoint topLeft, QWidget* parent)
    : QLabel(text, parent), m_colour(colour)
{
    setObjectName(objectName);
    setFont(font);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, colour);
    setPalette(pal);
    setAutoFillBackground(false);
    // The text never changes after this: measured once.
    m_baseline = qRound(QFontInfo(font).pixelSize() * 0.88);
    m_size = measure();
    setGeometry(QRect(topLeft, m_size));
}

QSize AboutLabel::measure() const
{
    const QFontMetricsF fm(font());
    const int em = QFontInfo(font()).pixelSize();
    const int height = std::max(em, m_baseline + inkBelowBaseline(font(), text(), m_baseline) + 1);
    return QSize(qCeil(fm.horizontalAdvance(text())), height);
}

void AboutLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(m_colour);
    p.drawText(QPointF(0, m_baseline), text());
}

const QList<AboutWindow::LabelSettings>& AboutWindow::labelSettings()
{
    static const QList<LabelSettings> labels = {
        {"Label4", QStringLiteral("在线联系IM:123456789 0123456789"), QStringLiteral("黑体"), 12.0,
         QFont::Bold, QColor(255, 0, 255), QPoint(16, 112)},
        {"Label3", QStringLiteral("版权所有:"), QStringLiteral("宋体"), 12.0, QFont::Bold,
         QColor(0, 0, 0), QPoint(32, 184)},
        {"Label2", QStringLiteral("Tavirel tavirel.example"), QStringLiteral("宋体"), 12.0,
         QFont::Normal, QColor(0, 0, 255), QPoint(112, 184)},
        {"Label1", QStringLiteral("Tavirel网络收音机"), QStringLiteral("黑体"), 14.25, QFont::Bold,
         QColor(255, 0, 0), QPoint(88, 48)},
    };
    return labels;
}

QImage AboutWindow::picture()
{
    initAboutResources();
    return QImage(QStringLiteral(":/about/about.jpg"));
}

AboutWindow::AboutWindow(const QStringList& keyLines)
    : QWidget(nullptr, secondaryWindowFlags), m_picture(picture())
{
    setUpSecondaryWindow(this, QStringLiteral("Form2"), QStringLiteral("关于我们"),
                         QSize(ClientWidth, ClientHeight));
    setAttribute(Qt::WA_OpaquePaintEvent);
    for (const LabelSettings& label : labelSettings()) {
        new AboutLabel(QString::fromLatin1(label.name), label.text,
                       labelFont(label.family, label.pointSize, label.weight), label.colour,
                       label.topLeft, this);
    }
    // The keys, between the contact line and the rights line.
    const QFont small = labelFont(QStringLiteral("宋体"), 7.5, QFont::Normal);
    int y = 132;
    for (qsizetype i = 0; i < keyLines.size() && y + 12 <= 182; ++i, y += 13) {
        new AboutLabel(QStringLiteral("KeysLabel%1").arg(i + 1), keyLines.at(i), small,
                       QColor(0, 0, 96), QPoint(16, y), this);
    }
}

AboutWindow::~AboutWindow() = default;

void AboutWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // One image pixel per device pixel, from the top-left corner; the rest is cut off.
    QImage image = m_picture;
    image.setDevicePixelRatio(devicePixelRatioF());
    if (image.deviceIndependentSize().toSize().boundedTo(size()) != size())
        p.fillRect(rect(), palette().window()); // only if the picture fell short
    p.drawImage(QPointF(0, 0), image);
}

} // namespace tavirel
