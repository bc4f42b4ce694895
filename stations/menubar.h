#pragma once

#include "catalogue.h"

#include <functional>

class QMenuBar;

namespace tavirel {
class PlayerPort;
}

namespace tavirel::stations {

struct MenuCommands
{
    std::function<void()> about;     // "关于我们"
    std::function<void()> chatRoom;  // "Tavirel聊天室"
    std::function<void()> minimize;  // "最小化"
};

// Fills bar with the catalogue's group menus, the help menu and "最小化". Every entry's
// objectName is its control name. Each station with an address puts exactly that address
// into player when chosen; player must outlive the bar.
void buildMenuBar(QMenuBar* bar, const Catalogue& catalogue, PlayerPort& player,
                  const MenuCommands& commands);

} // namespace tavirel::stations
