#pragma once
// Looking at and acting on the real X desktop of a desktop test, through the X tools a
// user's session would have (xwininfo, xprop, xdotool). Everything waits with generous
// timeouts and returns what it saw; the test decides.

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace tavirel::test {

// Runs a tool to completion (30 s at most); its standard output, or a null string if it
// could not run or failed.
QString runTool(const QString& program, const QStringList& args);

// X map state of a window: "IsViewable", "IsUnMapped", "IsUnviewable", or empty.
QString mapState(quint64 window);
// The X parent of a window (0 if unknown) and the root window.
quint64 parentWindow(quint64 window);
quint64 rootWindow();
// Whether the window has the given property set.
bool hasProperty(quint64 window, const QString& property);
// The property as xprop prints it after "NAME(TYPE) = ", or empty.
QString property(quint64 window, const QString& property);

// Real pointer input through the X server (XTest), in screen pixels.
bool pointerMove(QPoint global);
bool pointerClick(QPoint global, int button, int repeat = 1);

} // namespace tavirel::test

namespace tavirel::test {
// Where a window is on the screen, in X (device) pixels; null if unknown.
QRect nativeGeometry(quint64 window);
} // namespace tavirel::test
