#pragma once
// Reads what the X server holds for a window, through the stock X utilities: what a window
// manager would see, independent of what Qt believes it asked for.

#include <QSize>
#include <QString>
#include <QWidget>

namespace tavirel::test {

// xprop's text for one property of a window, e.g. "WM_NORMAL_HINTS"; empty on failure.
QString xProperty(WId window, const QString& property);

// The 32-bit words of a property shown by xprop as "NAME(TYPE) = 0x3, 0x26, ..."; empty
// when the property is missing.
QList<quint32> xPropertyWords(WId window, const QString& property);

// Width and height of the window on the X server, in device pixels (xwininfo).
QSize xWindowSize(WId window);

// From WM_NORMAL_HINTS: "program specified minimum size" / "maximum size"; invalid if absent.
QSize xMinimumSize(WId window);
QSize xMaximumSize(WId window);

// _MOTIF_WM_HINTS bits.
enum MotifFunction : quint32
{
    MwmFuncAll = 0x01,
    MwmFuncResize = 0x02,
    MwmFuncMove = 0x04,
    MwmFuncMinimize = 0x08,
    MwmFuncMaximize = 0x10,
    MwmFuncClose = 0x20
};
enum MotifDecoration : quint32
{
    MwmDecorAll = 0x01,
    MwmDecorBorder = 0x02,
    MwmDecorResizeH = 0x04,
    MwmDecorTitle = 0x08,
    MwmDecorMenu = 0x10,
    MwmDecorMinimize = 0x20,
    MwmDecorMaximize = 0x40
};

} // namespace tavirel::test
