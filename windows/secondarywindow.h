#pragma once

#include <QWidget>

namespace tavirel {

// Window flags of the secondary windows: a title bar with the window menu and a close
// button, no minimize or maximize button. With a fixed size this is the thin frame the
// user cannot drag to resize.
inline constexpr Qt::WindowFlags secondaryWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

// Shared set-up of Form2 and Form3: top level with no owner, fixed client size, no icon of
// its own, deleted when closed (closing unloads it).
void setUpSecondaryWindow(QWidget* window, const QString& objectName, const QString& caption,
                          QSize clientSize);

} // namespace tavirel
