#include "chatroomwindow.h"

#include "core/handlers.h"
#include "secondarywindow.h"
#include "widgets/webbrowser.h"

#include <QGuiApplication>
#include <QScreen>

namespace tavirel {

ChatRoomWindow::ChatRoomWindow(const QString& address)
    : QWidget(nullptr, secondaryWindowFlags),
      m_address(address.isEmpty() ? chatRoomAddress() : address)
{
    setUpSecondaryWindow(this, QStringLiteral("Form3"), QStringLiteral("Tavirel聊天室"),
                         QSize(ClientWidth, ClientHeight));

    WebViewSettings settings;
    settings.background = Qt::white;
    settings.fallbackHtml = fallbackHtml();
    m_browser = new WebBrowser(this, settings);
    m_browser->setObjectName(QStringLiteral("WebBrowser1"));
    m_browser->setGeometry(BrowserRect);
    setFocusProxy(m_browser);
}

ChatRoomWindow::~ChatRoomWindow() = default;

void ChatRoomWindow::formLoad()
{
    runHandler("Form_Load", [this] { m_browser->navigate(m_address); });
}

void ChatRoomWindow::centreOnScreen()
{
    QScreen* screen = QGuiApplication::screenAt(pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Before the first show the frame is not known yet; the client area is centred, and the
    // frame when it is there (centreFrame()).
    m_centre = screen->availableGeometry().center();
    QRect r(QPoint(0, 0), size());
    r.moveCenter(m_centre);
    move(r.topLeft());
    m_centreFrame = true;
}

bool ChatRoomWindow::event(QEvent* event)
{
    // The window manager puts its frame around the window after it is shown and reports the
    // window's place anew: the first moment the frame's size is known. (Read before the
    // event is handled: a deferred delete ends this object inside QWidget::event().)
    const bool placed = event->type() == QEvent::Move || event->type() == QEvent::Show;
    const bool done = QWidget::event(event);
    if (placed && m_centreFrame)
        centreFrame();
    return done;
}

void ChatRoomWindow::centreFrame()
{
    if (!isVisible())
        return;
    const QRect frame = frameGeometry();
    if (frame.size() == size())
        return; // no frame (yet, or no window manager): the client area is the window
    m_centreFrame = false;
    QRect r(QPoint(0, 0), frame.size());
    r.moveCenter(m_centre);
    if (r.topLeft() != frame.topLeft())
        move(r.topLeft()); // a top-level's move() places its frame
}

QString ChatRoomWindow::fallbackHtml()
{
    return QStringLiteral(
        "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
        "<title>Tavirel聊天室</title></head>"
        "<body style=\"margin:0;padding:24px 16px;font:14px sans-serif;color:#333;"
        "background:#fff\">"
        "<p id=\"unreachable\">暂时无法连接聊天室，请检查网络后再试。</p>"
        "<p><a id=\"retry\" href=\"%1\">重新连接</a></p>"
        "</body></html>");
}

} // namespace tavirel
