#pragma once

#include "lifetime.h"
#include "mainwindow.h"
#include "windows/windowslot.h"

#include <QObject>
#include <QPointer>

namespace tavirel {

class TrayMinimizer;
namespace mpris {
class MprisService;
}

// The program: Form1, the secondary windows' slots, the tray, and the end rule.
class RadioApp : public QObject
{
    Q_OBJECT
public:
    explicit RadioApp(MainWindowConfig config = {}, QObject* parent = nullptr);
    ~RadioApp() override;

    // Creates Form1 hidden, runs its Form_Load, shows it.
    void start();

    MainWindow* mainWindow() const { return m_form1; }
    WindowLifetime& lifetime() { return m_lifetime; }
    TrayMinimizer* tray() const { return m_tray; }
    // The media controls on the session bus, from start() to the end; null before start().
    mpris::MprisService* mediaService() const { return m_media; }

    // Brings Form1 back as the tray's own restore does (the icon goes), or to the front if
    // it is not in the tray.
    void raiseMainWindow();
    // Closes every window: About, the chat room, Form1. The program then ends by its rule.
    void closeAllWindows();

    // The chat room page address; empty (the default) is the built-in one. For tests.
    void setChatRoomAddress(const QString& address) { m_chatRoomAddress = address; }

    // The loaded About (Form2) and chat room (Form3) windows, or null.
    QWidget* aboutWindow() const { return m_form2.window(); }
    QWidget* chatRoomWindow() const { return m_form3.window(); }

Q_SIGNALS:
    // No window of the program is loaded any more: the program should end.
    void finished();

private:
    void zxhClick();
    void gywnClick();
    void tavirelchatClick();

    MainWindowConfig m_config;
    QString m_chatRoomAddress;
    WindowLifetime m_lifetime;
    QPointer<MainWindow> m_form1;
    TrayMinimizer* m_tray = nullptr;
    mpris::MprisService* m_media = nullptr;
    WindowSlot m_form2;
    WindowSlot m_form3;
};

} // namespace tavirel
