#include "menubar.h"

#include "core/ports.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QShortcut>
#include <QStyleFactory>

namespace tavirel::stations {

namespace {

// The application's style with one change: menus taller than the screen scroll. Without
// it Qt spills a long group menu ("广东" has 42 entries) into several columns, which on a
// short screen grow wider than the screen itself.
class ScrollingMenuStyle : public QProxyStyle
{
public:
    explicit ScrollingMenuStyle(QObject* owner)
        : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
    {
        setParent(owner);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A caption is shown as it stands: an "&" would otherwise become an access-key marker.
QString menuText(const QString& caption)
{
    QString text = caption;
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

struct Builder
{
    PlayerPort& player;
    QStyle* menuStyle;

    QMenu* group(QWidget* parent, const Entry& e)
    {
        auto* menu = new QMenu(menuText(e.caption), parent);
        menu->setObjectName(e.name);
        menu->menuAction()->setObjectName(e.name);
        menu->setStyle(menuStyle);
        for (const Entry& child : e.children) {
            if (child.isGroup)
                menu->addMenu(group(menu, child));
            else
                station(menu, child);
        }
        return menu;
    }

    // owner: the group menu, or the bar for a station outside any group.
    void station(QWidget* owner, const Entry& e)
    {
        auto* action = new QAction(menuText(e.caption), owner);
        action->setObjectName(e.name);
        owner->addAction(action);
        // A station without an address has no handler: choosing it changes nothing.
        if (!e.address)
            return;
        QObject::connect(action, &QAction::triggered, owner,
                         [p = &player, caption = e.caption, address = *e.address] {
                             p->playStation(caption, address);
                         });
    }
};

QAction* command(QWidget* owner, const QString& caption, const QString& name,
                 const std::function<void()>& run)
{
    auto* action = new QAction(menuText(caption), owner);
    action->setObjectName(name);
    if (run)
        QObject::connect(action, &QAction::triggered, owner, [run] { run(); });
    return action;
}

// A command right on the bar ("最小化") reached by the arrows from an open menu is only
// highlighted: the keyboard focus stays where it was (a strip button, say), so Return would
// press that instead. While such an entry is highlighted with no menu open, this takes Return,
// Enter and Space to trigger it, the arrows to move along the bar and Escape to leave it.
class BarCommandKeys : public QObject
{
public:
    explicit BarCommandKeys(QMenuBar* bar) : QObject(bar), m_bar(bar)
    {
        QObject::connect(bar, &QMenuBar::hovered, this, [this](QAction* action) {
            if (action && !action->menu())
                qApp->installEventFilter(this);
        });
    }
    ~BarCommandKeys() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        QAction* current = m_bar->activeAction();
        if (!current || current->menu() || QApplication::activePopupWidget() ||
            static_cast<QWidget*>(watched)->window() != m_bar->window()) {
            qApp->removeEventFilter(this);
            return false;
        }
        const QList<QAction*> entries = m_bar->actions();
        const qsizetype at = entries.indexOf(current);
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            qApp->removeEventFilter(this);
            m_bar->setActiveAction(nullptr);
            current->trigger();
            return true;
        case Qt::Key_Left:
            if (at > 0)
                m_bar->setActiveAction(entries.at(at - 1));
            return true;
        case Qt::Key_Right:
            if (at + 1 < entries.size())
                m_bar->setActiveAction(entries.at(at + 1));
            return true;
        case Qt::Key_Escape:
            qApp->removeEventFilter(this);
            m_bar->setActiveAction(nullptr);
            return true;
        default:
            return false;
        }
    }

private:
    QMenuBar* m_bar;
};

} // namespace

void buildMenuBar(QMenuBar* bar, const Catalogue& catalogue, PlayerPort& player,
                  const MenuCommands& commands)
{
    // The bar belongs to the 301 px wide window on every desktop, never to a global menu.
    bar->setNativeMenuBar(false);
    // A font of its own, so that the five top-level entries keep to one row whatever the
    // desktop's font size; only the size is fixed, the family follows the application.
    QFont barFont;
    barFont.setPointSize(MenuBarPointSize);
    bar->setFont(barFont);

    // Owned by the bar; menus hold it by a guarded pointer, so the order in which the bar's
    // children go does not matter.
    auto* menuStyle = new ScrollingMenuStyle(bar);
    Builder builder{player, menuStyle};
    for (const Entry& top : catalogue.topLevel()) {
        if (top.isGroup)
            bar->addMenu(builder.group(bar, top));
        else
            builder.station(bar, top);
    }

    auto* help = new QMenu(QStringLiteral("帮助"), bar);
    help->setObjectName(QStringLiteral("bz"));
    help->menuAction()->setObjectName(QStringLiteral("bz"));
    help->setStyle(menuStyle);
    help->addAction(
        command(help, QStringLiteral("关于我们"), QStringLiteral("gywn"), commands.about));
    help->addAction(command(help, QStringLiteral("Tavirel聊天室"), QStringLiteral("tavirelchat"),
                            commands.chatRoom));
    bar->addMenu(help);
    // A command right on the bar: clicking it acts at once, no submenu opens.
    bar->addAction(
        command(bar, QStringLiteral("最小化"), QStringLiteral("zxh"), commands.minimize));

    // F10 opens the first menu, as on other desktops' menu bars (Alt already works through
    // the style); from there arrows and Enter reach every station.
    new BarCommandKeys(bar);
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), bar);
    f10->setContext(Qt::WindowShortcut);
    QObject::connect(f10, &QShortcut::activated, bar, [bar] {
        const QList<QAction*> actions = bar->actions();
        if (!actions.isEmpty())
            bar->setActiveAction(actions.first());
    });
}

} // namespace tavirel::stations
