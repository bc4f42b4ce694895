#pragma once
// Waiting for what a widget shows: the web engine paints asynchronously, so a pixel check
// polls grabs until the colour appears or the time is up.

#include <QColor>
#include <QImage>
#include <QPoint>

class QWidget;

namespace tavirel::test {

// A grab of the widget as it is shown now, scaled to logical pixels.
QImage grabLogical(QWidget* widget);

// Colours closer than this per channel count as equal (anti-aliasing, colour management).
bool sameColour(QColor a, QColor b, int tolerance = 8);

// Polls grabs of widget until the pixel at pos (logical) has the colour, or timeoutMs passes.
// Returns the last colour seen.
QColor waitForPixel(QWidget* widget, QPoint pos, QColor expected, int timeoutMs = 20000);

} // namespace tavirel::test
