#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QMenu;
class QWidget;

namespace tavirel {

// How the desktop shows our notification icon. Qt picks one when the icon is first shown:
// a StatusNotifierItem over D-Bus when a StatusNotifierWatcher with a host is on the
// session bus (KDE, GNOME with the AppIndicator extension), otherwise an XEmbed tray icon
// on X11. The two report clicks differently: XEmbed reports a double-click as Trigger then
// DoubleClick; a StatusNotifierItem never reports a double-click, its activation (whatever
// gesture the desktop uses for it) arrives as Trigger.
enum class TrayKind
{
    None,
    XEmbed,
    StatusNotifier
};

// "最小化" and its way back. minimize() hides the window behind a notification icon that
// shows the window's icon and no tooltip unless one is set (setToolTip); the icon's activation (a
// left double-click on an XEmbed tray, the tray's own activation on a StatusNotifier tray) shows
// the window again and removes the icon. Without a tray, minimize() minimizes the window to the
// taskbar instead, so that it is never hidden without a way back.
//
// Contract: UI thread only. The window is not owned; the icon is owned by this object and
// goes with it or with the window, whichever goes first.
class TrayMinimizer : public QObject
{
    Q_OBJECT
public:
    explicit TrayMinimizer(QWidget* window, QObject* parent = nullptr);
    ~TrayMinimizer() override;

    // zxh_Click.
    void minimize();
    // What the icon's activation does: shows the window again and removes the icon.
    // Nothing while the window is not in the tray.
    void restore();

    // Whether the window is hidden behind the icon now.
    bool isInTray() const { return m_icon != nullptr; }
    // The icon while the window is in the tray, otherwise null.
    QSystemTrayIcon* trayIcon() const { return m_icon; }
    // The kind of tray the current icon lives in; None while there is no icon.
    TrayKind trayKind() const { return m_kind; }

    // The icon's menu (the tray's right button, or its own menu gesture); null: none. Not
    // owned; it must outlive this object or be cleared first.
    void setContextMenu(QMenu* menu);
    // The icon's tooltip; empty (the default) for none.
    void setToolTip(const QString& text);

    // Which kind Qt chose for this (shown) icon.
    static TrayKind kindOf(const QSystemTrayIcon* icon);

Q_SIGNALS:
    void hiddenToTray();
    void minimizedToTaskbar();
    void restored();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void dropIcon();
    QIcon windowIconOrFallback() const;

    QPointer<QWidget> m_window;
    QSystemTrayIcon* m_icon = nullptr;
    QPointer<QMenu> m_menu;
    QString m_toolTip;
    TrayKind m_kind = TrayKind::None;
};

} // namespace tavirel
