#include "secondarywindow.h"

#include <QIcon>

namespace tavirel {

void setUpSecondaryWindow(QWidget* window, const QString& objectName, const QString& caption,
                          QSize clientSize)
{
    window->setObjectName(objectName);
    window->setWindowTitle(caption);
    // Explicitly no icon: the window must not take Form1's. On X11 the window then carries
    // no _NET_WM_ICON and the window manager draws its own default (or nothing).
    window->setWindowIcon(QIcon());
    window->setFixedSize(clientSize);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Closing a secondary window never ends the program by itself; the program's end rule
    // decides (a hidden Form1 still counts).
    window->setAttribute(Qt::WA_QuitOnClose, false);
}

} // namespace tavirel
