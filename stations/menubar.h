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
    std::function<void()> about;    // "关于我们"
    std::function<void()> chatRoom; // "Tavirel聊天室"
    std::function<void()> minimize; // "最小化"
};

// Point size of the bar's own font: small enough that the five top-level entries stay in
// one row of the 301 px bar (from 10 pt on, Qt hides "最小化" behind an extension button).
inline constexpr int MenuBarPointSize = 9;

// Fills an empty bar, once, with the catalogue's group menus in order, the help menu
// "帮助" and the command "最小化" right on the bar. Every entry's objectName (a menu's and
// its menuAction's alike) is its control name; captions are shown as they stand, with no
// access keys, check marks, shortcuts or separators. Each station with an address puts
// exactly that address into player (with the station's caption, playStation()), once per
// choice; a station without one does nothing.
// player must outlive the bar. Group menus scroll when taller than the screen.
void buildMenuBar(QMenuBar* bar, const Catalogue& catalogue, PlayerPort& player,
                  const MenuCommands& commands);

} // namespace tavirel::stations
