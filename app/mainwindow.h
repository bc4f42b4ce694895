#pragma once

#include "listener/sleeptimer.h"
#include "mpris/mediacommands.h"
#include "player/radioplayer.h"
#include "stations/catalogue.h"

#include <QMainWindow>
#include <memory>

namespace tavirel {

class ListenerCommands;
class MediaPlayer;
class WebBrowser;

struct MainWindowConfig
{
    // Null: the catalogue built into the program.
    const stations::Catalogue* catalogue = nullptr;
    QString advertisementAddress; // empty: the built-in one
    RadioPlayerOptions player;
    // The sleep timer's clock (tests shorten its minute).
    listener::SleepClock sleepClock;
};

// Form1: the fixed-size main window. Its client area (below the menu bar) is 301 x 333
// logical pixels, covered by the banner browser WebBrowser1 stacked above the player
// WindowsMediaPlayer1, whose control strip shows along the bottom edge.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int ClientWidth = 301;
    static constexpr int ClientHeight = 333;
    static constexpr QRect BrowserRect{-10, -16, 312, 287};
    static constexpr QRect PlayerRect{0, 0, 302, 335};

    explicit MainWindow(MainWindowConfig config = {});
    ~MainWindow() override;

    // Form_Load: points the banner at the advertisement page. Returns at once.
    void formLoad();

    // The player the stations are put into, and its face.
    RadioPlayer* player() const { return m_player; }
    MediaPlayer* playerView() const { return m_playerView; }
    // The media controls' commands on the player (media keys here, the desktop's media
    // widgets through the session bus).
    MediaCommands* mediaCommands() const { return m_commands.get(); }
    // The commands of the strip's and the tray's menus, and their keys.
    ListenerCommands* listenerCommands() const { return m_listener; }
    WebBrowser* banner() const { return m_browser; }
    QWidget* clientArea() const { return m_client; }

Q_SIGNALS:
    void aboutRequested();
    void chatRoomRequested();
    void minimizeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    MainWindowConfig m_config;
    QWidget* m_client = nullptr;
    RadioPlayer* m_player = nullptr;
    std::unique_ptr<MediaCommands> m_commands;
    MediaPlayer* m_playerView = nullptr;
    WebBrowser* m_browser = nullptr;
    ListenerCommands* m_listener = nullptr;
};

} // namespace tavirel
