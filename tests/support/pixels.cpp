/*
 * Grabs widgets at logical size and compares colours channel by channel, polling until a pixel
 * matches or time runs out.
 */
#include "pixels.h"

#include <QDeadlineTimer>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <cstdlib>

namespace tavirel::test {

QImage grabLogical(QWidget* widget)
{
    QImage image = widget->grab().toImage();
    // At a scale factor of 2 a 302×335 widget grabs as 604×670 and is shrunk back, so pos keeps
    // its logical meaning.
    if (image.size() != widget->size())
        image = image.scaled(widget->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return image;
}

bool sameColour(QColor a, QColor b, int tolerance)
{
    // Alpha is not compared.
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor waitForPixel(QWidget* widget, QPoint pos, QColor expected, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QColor seen;
    for (;;) {
        const QImage image = grabLogical(widget);
        if (image.rect().contains(pos))
            seen = image.pixelColor(pos);
        if (sameColour(seen, expected) || deadline.hasExpired())
            return seen;
        // qWait runs the event loop so the widget can repaint between grabs.
        QTest::qWait(100);
    }
}

} // namespace tavirel::test
