#include "menubar.h"

#include "../platform/ports.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace tavirel::stations {

namespace {

void addEntries(QMenu* menu, const std::vector<Entry>& entries, PlayerPort& player)
{
    for (const Entry& e : entries) {
        if (e.isGroup) {
            QMenu* sub = menu->addMenu(e.caption);
            sub->setObjectName(e.name);
            sub->menuAction()->setObjectName(e.name);
            addEntries(sub, e.children, player);
            continue;
        }
        QAction* action = menu->addAction(e.caption);
        action->setObjectName(e.name);
        if (e.address) {
            const QString address = *e.address;
            QObject::connect(action, &QAction::triggered, menu,
                             [&player, address] { player.setUrl(address); });
        }
    }
}

} // namespace

void buildMenuBar(QMenuBar* bar, const Catalogue& catalogue, PlayerPort& player,
                  const MenuCommands& commands)
{
    for (const Entry& top : catalogue.topLevel()) {
        if (top.isGroup) {
            QMenu* menu = bar->addMenu(top.caption);
            menu->setObjectName(top.name);
            menu->menuAction()->setObjectName(top.name);
            addEntries(menu, top.children, player);
        }
    }
    QMenu* help = bar->addMenu(QStringLiteral("帮助"));
    help->setObjectName(QStringLiteral("bz"));
    help->menuAction()->setObjectName(QStringLiteral("bz"));
    QAction* about = help->addAction(QStringLiteral("关于我们"));
    about->setObjectName(QStringLiteral("gywn"));
    QAction* chat = help->addAction(QStringLiteral("Tavirel聊天室"));
    chat->setObjectName(QStringLiteral("tavirelchat"));
    QAction* minimize = bar->addAction(QStringLiteral("最小化"));
    minimize->setObjectName(QStringLiteral("zxh"));
    auto hook = [bar](QAction* a, const std::function<void()>& f) {
        if (f)
            QObject::connect(a, &QAction::triggered, bar, [f] { f(); });
    };
    hook(about, commands.about);
    hook(chat, commands.chatRoom);
    hook(minimize, commands.minimize);
}

} // namespace tavirel::stations
