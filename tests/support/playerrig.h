#pragma once
// The player as Form1 builds it: the player object and its control strip (a view of it),
// the strip at the player's size in Form1 with the rows beyond Form1's client area left out.
// For tests that link the strip (tavirel_strip).

#include "player/radioplayer.h"
#include "widgets/mediaplayer.h"

#include <QMargins>
#include <utility>

namespace tavirel::test {

struct PlayerRig
{
    explicit PlayerRig(RadioPlayerOptions options) : player(std::move(options)), view(&player)
    {
        view.setObjectName(QStringLiteral("WindowsMediaPlayer1"));
        view.resize(302, 335);
        view.setStripInsets(QMargins(0, 0, 1, 2));
    }

    RadioPlayer player;
    MediaPlayer view;
};

} // namespace tavirel::test
