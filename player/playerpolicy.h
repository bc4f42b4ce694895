#pragma once
// Puts the playback policy (playlists, fallback addresses, watchdog, reconnect) between
// the address the program puts into the player and the attempts the player makes.
//
// Installs itself as the MediaPlayer's put handler: a put address goes to the
// PlaybackController, which resolves it and asks for one attempt per candidate; each
// attempt's PlayerSession reports back to the controller, tagged with its attempt number.
// Lives on the UI thread, owned by (a child of) the MediaPlayer it serves.

#include "player/playbackcontroller.h"

#include <QObject>
#include <QPointer>

namespace tavirel {

class MediaPlayer;

class PlayerPolicy : public QObject
{
    Q_OBJECT
public:
    // Becomes a child of `player` and its put handler.
    explicit PlayerPolicy(MediaPlayer* player, PlaybackTimings timings = {},
                          ResolverLimits limits = {});

    PlaybackController& controller() { return m_controller; }
    const PlaybackController& controller() const { return m_controller; }

private:
    void onStartEngine(quint64 attempt, const QString& address);
    void onStopEngine(const QString& reason);
    void showStatus();

    MediaPlayer* m_player;
    PlaybackController m_controller;
    bool m_ownAttempt = false;    // a session of ours is in the player
    quint64 m_sessionAttempt = 0; // the attempt that session plays
    quint64 m_puts = 0;           // addresses put so far
};

} // namespace tavirel
