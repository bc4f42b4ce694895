#pragma once
// The listener's commands as the media controls give them: the session bus interface and the
// media keys on Form1 both go through here, so that a key and a desktop widget do the same.
// Each command acts only when it would do something. canPlay() and canPause() say whether
// there is a station to play and pause (the desktop shows its play/pause button by them);
// canGoNext() and canGoPrevious() whether there is another station to go to.
//
// Threads: the UI thread, like the player. No widgets.

#include "player/radioplayer.h"
#include "stations/stationorder.h"

namespace tavirel {

class MediaCommands
{
public:
    // The player must outlive this object.
    MediaCommands(RadioPlayer* player, stations::StationOrder order);

    RadioPlayer* player() const { return m_player; }
    const stations::StationOrder& order() const { return m_order; }

    // Starts the current station again after a stop or a failure, or resumes a pause. Does
    // nothing while it plays (or is on its way to), nor before anything was chosen.
    void play();
    // Holds a stream that can seek; a live stream stops (the player's pause()). Does nothing
    // unless something plays or is on its way.
    void pause();
    void playPause();
    void stop();
    // The next or previous station in the menu's order, put with its caption exactly as the
    // menu puts it. Nothing when there is no other station.
    void next();
    void previous();
    // Plays an address as the menu plays a station, without a caption, when it is one the
    // player fetches (listener::checkAddress); false, and nothing changes, otherwise.
    bool open(const QString& address);

    // A station was chosen (Play starts it, resumes it, or leaves it playing).
    bool canPlay() const;
    // Something plays, is on its way or is held.
    bool canPause() const;
    bool canStop() const;
    bool canGoNext() const;
    bool canGoPrevious() const;

private:
    RadioPlayer* m_player;
    stations::StationOrder m_order;
};

} // namespace tavirel
