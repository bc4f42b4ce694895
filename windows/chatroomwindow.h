#pragma once

#include <QString>
#include <QWidget>

namespace tavirel {

class WebBrowser;

// The chat room page. The host is under the reserved .example domain; a distributor puts
// its chat server in here.
inline QString chatRoomAddress()
{
    return QStringLiteral("http://chat.tavirel.example/chatRoom.html");
}

// Form3, the chat room window: WebBrowser1 showing the chat room page. The browser is
// larger than the client area and never resized; its right and bottom strips are cut off.
// The page is requested by formLoad(), once per load; what the user does in it stays in
// the browser. Deleted when closed (with the browser and its page); the caller owns it until
// then.
class ChatRoomWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ClientWidth = 304;
    static constexpr int ClientHeight = 272;
    static constexpr QRect BrowserRect{0, 0, 328, 292};

    // address: the page formLoad() asks for; empty gives chatRoomAddress().
    explicit ChatRoomWindow(const QString& address = {});
    ~ChatRoomWindow() override;

    // Form_Load: points the browser at the page and returns at once.
    void formLoad();

    // Centres the window, frame and all, on the screen it will appear on; done at every
    // load, before the window is first shown. The frame is not known before then: the client
    // area is centred first, and the frame once the window manager has put one around it.
    void centreOnScreen();

    WebBrowser* browser() const { return m_browser; }
    QString address() const { return m_address; }

    // Shown in the browser when the page cannot be loaded ("%1": the failed address).
    static QString fallbackHtml();

protected:
    bool event(QEvent* event) override;

private:
    void centreFrame();

    QString m_address;
    QPoint m_centre;            // where the frame's centre goes
    bool m_centreFrame = false; // until the frame is known
    WebBrowser* m_browser = nullptr;
};

} // namespace tavirel
