#include "trayminimizer.h"

#include "core/logging.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QStyle>
#include <QWidget>

namespace tavirel {

TrayMinimizer::TrayMinimizer(QWidget* window, QObject* parent) : QObject(parent), m_window(window)
{
    if (window)
        connect(window, &QObject::destroyed, this, &TrayMinimizer::dropIcon);
}

TrayMinimizer::~TrayMinimizer()
{
    delete m_icon;
}

void TrayMinimizer::minimize()
{
    if (!m_window)
        return;
    if (m_icon) {
        // Already behind the icon; there is never a second one.
        m_window->hide();
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Hiding with no icon to bring the window back would lose it for the rest of the
        // run; the taskbar keeps a way back.
        qCInfo(lcTray, "no notification area; minimizing to the taskbar");
        m_window->showMinimized();
        Q_EMIT minimizedToTaskbar();
        return;
    }
    // A fresh icon each time, with the window's icon as it is now.
    auto* icon = new QSystemTrayIcon(windowIconOrFallback(), this);
    connect(icon, &QSystemTrayIcon::activated, this, &TrayMinimizer::onActivated);
    if (m_menu)
        icon->setContextMenu(m_menu);
    icon->setToolTip(m_toolTip);
    icon->show();
    m_icon = icon;
    m_kind = kindOf(icon);
    qCDebug(lcTray) << "icon shown, tray kind"
                    << (m_kind == TrayKind::XEmbed ? "XEmbed" : "StatusNotifier");
    m_window->hide();
    Q_EMIT hiddenToTray();
}

void TrayMinimizer::setContextMenu(QMenu* menu)
{
    m_menu = menu;
    if (m_icon)
        m_icon->setContextMenu(menu);
}

void TrayMinimizer::setToolTip(const QString& text)
{
    m_toolTip = text;
    if (m_icon)
        m_icon->setToolTip(text);
}

TrayKind TrayMinimizer::kindOf(const QSystemTrayIcon* icon)
{
    if (!icon || !icon->isVisible())
        return TrayKind::None;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return TrayKind::StatusNotifier; // the only notification icon Qt has off X11
    // Qt decides per icon. Its XEmbed implementation gives the icon a child that re-docks
    // it whenever the tray host changes, and docks a top-level QSystemTrayIconSys widget;
    // the D-Bus implementation has neither. Asking what Qt built, rather than repeating
    // Qt's own D-Bus query, keeps us right whatever rule a Qt version or platform theme
    // uses to choose.
    const QObjectList& children = icon->children();
    for (const QObject* child : children) {
        if (qstrcmp(child->metaObject()->className(), "QSystemTrayWatcher") == 0)
            return TrayKind::XEmbed;
    }
    const QWidgetList topLevels = QApplication::topLevelWidgets();
    for (const QWidget* w : topLevels) {
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0)
            return TrayKind::XEmbed;
    }
    return TrayKind::StatusNotifier;
}

void TrayMinimizer::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        // XEmbed: a left double-click, reported after the Trigger of its first press.
        restore();
        break;
    case QSystemTrayIcon::Trigger:
        // A StatusNotifier tray reports its activation (whatever gesture the desktop uses
        // for it) only as Trigger. On XEmbed, Trigger is a single left press: nothing.
        if (m_kind == TrayKind::StatusNotifier)
            restore();
        break;
    default:
        // Right and middle buttons: nothing here (Qt shows the icon's menu on the right
        // button by itself). Hovering reports nothing.
        break;
    }
}

void TrayMinimizer::restore()
{
    if (!m_icon)
        return;
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    dropIcon();
    Q_EMIT restored();
}

void TrayMinimizer::dropIcon()
{
    if (!m_icon)
        return;
    QSystemTrayIcon* icon = m_icon;
    m_icon = nullptr;
    m_kind = TrayKind::None;
    icon->hide();
    // We may be inside the icon's own activated() signal.
    icon->deleteLater();
}

QIcon TrayMinimizer::windowIconOrFallback() const
{
    QIcon icon = m_window->windowIcon();
    if (icon.isNull() || icon.pixmap(QSize(16, 16)).isNull()) {
        // An invisible icon would leave the window hidden with nothing to click.
        icon = QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
    }
    return icon;
}

} // namespace tavirel
