#pragma once
// The listener's commands beyond the stations: play/pause, stop, volume and mute on keys,
// 打开地址…, 定时关闭, 最近播放 and copying what plays. One set of actions, shown in the
// control strip's context menu and the tray icon's menu, with their keys on Form1.

#include "listener/sleeptimer.h"
#include "listener/songhistory.h"

#include <QInputDialog>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QWidget;

namespace tavirel {

class MediaCommands;
class MediaPlayer;
class RadioPlayer;

class ListenerCommands : public QObject
{
    Q_OBJECT
public:
    // `window` gets the actions (their keys work while it is active); `view` the strip's
    // menu. All of them must outlive this object (it is a child of the window).
    ListenerCommands(MediaCommands* commands, MediaPlayer* view, QWidget* window,
                     listener::SleepClock sleepClock = {});
    ~ListenerCommands() override;

    listener::SleepTimer* sleepTimer() { return &m_sleep; }
    listener::SongHistory* history() { return &m_history; }

    // The strip's context menu; the tray's menu (the same commands and one to show Form1).
    QMenu* stripMenu() const { return m_stripMenu; }
    QMenu* trayMenu() const { return m_trayMenu; }
    // What "显示主窗口" in the tray menu does.
    void setRestore(std::function<void()> restore) { m_restore = std::move(restore); }

    // 打开地址…: plays `text` as a station without a name when it is an address the player
    // fetches; otherwise the strip says why, and nothing else changes. True when it plays.
    bool openAddress(const QString& text);
    // Asks for an address (a small window that does not block). Open until answered.
    void askForAddress();
    QInputDialog* addressDialog() const { return m_addressDialog; }
    void askForTime();
    QInputDialog* timeDialog() const { return m_timeDialog; }
    // Sets the sleep timer to a time of day typed as "23:30"; false (and words in the
    // strip) when it is not a time.
    bool sleepAt(const QString& text);

    // Copies what plays now ("station – title"); false when nothing plays.
    bool copyNowPlaying();
    // The sleep timer as the menus and the tray tooltip show it: "定时关闭（剩余 12:34）", or
    // "定时关闭" when none runs.
    QString sleepCaption() const;
    // The tray icon's tooltip: the time left while a sleep timer runs, else empty.
    QString trayToolTip() const;

    QAction* action(const char* name) const;

Q_SIGNALS:
    void trayToolTipChanged(const QString& text);

private:
    void fill(QMenu* menu, bool forTray);
    void updateEnabled();
    void fillSleep(QMenu* menu);
    void fillHistory(QMenu* menu);
    QAction* makeAction(const char* name, const QString& text, const QKeySequence& key,
                        std::function<void()> run);
    void say(const QString& text);

    MediaCommands* m_commands;
    RadioPlayer* m_player;
    MediaPlayer* m_view;
    QWidget* m_window;
    listener::SleepTimer m_sleep;
    listener::SongHistory m_history;
    QList<QAction*> m_actions;
    QMenu* m_stripMenu = nullptr;
    QMenu* m_trayMenu = nullptr;
    QPointer<QInputDialog> m_addressDialog;
    QPointer<QInputDialog> m_timeDialog;
    std::function<void()> m_restore;
};

} // namespace tavirel
