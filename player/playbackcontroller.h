#pragma once
// What the player does between "play this station" and sound, and when the sound stops
// without the listener asking: the attempt sequence and the reconnect policy, free of any
// engine and any widget.
//
// The controller resolves the station address (StreamResolver), asks the engine to open
// one candidate at a time (startEngine) and learns from the engine what became of it
// (the engine* slots). A candidate that gets no sound in time, fails or ends before any
// sound is an attempt failed: the next candidate follows. Once the station gave sound, a
// lost stream is tried again for as long as the listener leaves the station on; a new
// station or stop() cancels whatever is pending.
//
// Reconnect waits grow with failed attempts, not with lost streams:
//   - A stream that played and then ended, failed or stalled is reconnected at once
//     (Resolving, "正在重新连接…", no countdown). "Played" means the engine reported sound
//     and it then ran for PlaybackTimings::playedAfter without stalling.
//   - Every failed attempt after that waits longer before the next: 1, 2, 4, ... seconds
//     (reconnectFirstDelay doubling, at most reconnectMaxDelay). A reconnect whose
//     candidates all fail is one failed attempt.
//   - A stream lost before it played that long counts as a failed attempt too, so a server
//     that accepts, gives a moment of sound and drops every listener is tried at growing
//     intervals instead of in a tight loop.
//   - A stream that played resets the count: its loss is again reconnected at once.
//   - A reconnect opens the concrete address that was lost first, without resolving the
//     station again; only if that attempt fails is a station whose address is not that
//     one (a playlist) resolved anew in the same round.
//
// Seam for the engine adaptor:
//   controller -> adaptor: startEngine(attempt, address): drop whatever plays and open
//                          `address`; stopEngine(reason): no sound may come from the
//                          current attempt any more. No fault is the listener's doing (new
//                          station, stop). Otherwise the attempt failed or its stream was
//                          lost for `reason`, and an attempt still running is given up.
//   adaptor -> controller: engineBuffering / engineAudio / engineEnded / engineFailed, each
//                          with the attempt number of the startEngine() it answers. Reports
//                          for an older attempt are ignored, so a player being torn down
//                          on another thread cannot disturb the current one.
// Threads: UI thread only. The adaptor queues libVLC's callbacks to this thread first.

#include "player/status.h"
#include "stream/streamresolver.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

namespace tavirel {

struct PlaybackTimings
{
    // Engine started, no buffering and no sound yet: the server may have accepted the
    // connection and said nothing.
    std::chrono::milliseconds connectTimeout{10000};
    // Buffering started, no sound yet (also a stall in the middle of a stream).
    std::chrono::milliseconds bufferingTimeout{15000};
    std::chrono::milliseconds reconnectFirstDelay{1000};
    std::chrono::milliseconds reconnectMaxDelay{30000};
    // Sound for this long without a stall makes a stream one that played: the failed
    // attempts before it are forgotten, and its loss is reconnected at once. The engine's
    // first sound report alone is not enough: a server that accepts, sends a moment of
    // sound and drops every listener would then be reconnected in a tight loop; a stream
    // lost sooner counts as a failed attempt, so such a server gets growing waits. Long
    // enough for sound to have left the output beyond doubt (libVLC's network cache is
    // 300 ms, 1000 ms for MMS), short enough that a station that drops its listeners every
    // few seconds comes back at once after each drop.
    std::chrono::milliseconds playedAfter{2000};
    // How often the waiting text counts down.
    std::chrono::milliseconds countdownTick{1000};
};

class PlaybackController : public QObject
{
    Q_OBJECT
public:
    // Where the policy is. What the listener sees is status(), made from this.
    enum class State
    {
        Idle,               // nothing chosen yet
        Resolving,          // fetching the address to see what it is
        Connecting,         // the engine opens a candidate
        Buffering,          // the engine fills its buffer
        Playing,            // sound
        WaitingToReconnect, // the last try failed; the next one is scheduled
        Failed,             // no candidate played; nothing more is tried
        Stopped,            // the listener stopped
    };
    Q_ENUM(State)

    explicit PlaybackController(QObject* parent = nullptr, PlaybackTimings timings = {},
                                ResolverLimits limits = {});
    ~PlaybackController() override;

    // The listener chose a station: whatever plays stops at once, the new address starts.
    // The same address again starts it again.
    void play(const QString& address);
    // The listener stopped: the engine stops, no reconnect follows.
    void stop();
    // Where the station of the next play() broadcasts from: the hint for its playlists.
    void setRegion(TitleRegion region) { m_resolver.setRegion(region); }

    // Reports from the engine, for the attempt given in startEngine().
    void engineBuffering(quint64 attempt, int percent);
    void engineAudio(quint64 attempt); // sound is coming out
    void engineEnded(quint64 attempt);
    // No fault: the engine could not open it and did not say why.
    void engineFailed(quint64 attempt, Fault reason = {});

    State state() const { return m_state; }
    // What the player is doing, as the listener is told (without the stream's title and
    // a pause, which only the engine knows).
    const player::Status& status() const { return m_status; }
    QString statusText() const { return player::statusText(m_status); }
    QString currentAddress() const { return m_address; }
    quint64 currentAttempt() const { return m_attempt; }
    // For the engine that opens `address` now: the connection it was found a stream on,
    // still open (see StreamResolver::takeOpenedStream).
    std::shared_ptr<OpenedStream> takeOpenedStream(const QString& address)
    {
        return m_resolver.takeOpenedStream(address);
    }

Q_SIGNALS:
    void startEngine(quint64 attempt, const QString& address);
    void stopEngine(tavirel::Fault reason);
    void stateChanged(tavirel::PlaybackController::State state);
    void statusChanged(const tavirel::player::Status& status);
    // A lost stream will be tried again after `delay`; `failures` counts the failed attempts
    // in a row since the station last played (0, with no delay, when a stream that played
    // was lost: it is tried again at once).
    void reconnectScheduled(int failures, std::chrono::milliseconds delay);

private:
    void onCandidate(const QString& address);
    void onExhausted(Fault reason);
    void onWatchdog();
    void attemptFailed(Fault reason);
    void streamLost(Fault reason);
    void onPlayedLongEnough();
    void scheduleReconnect(bool played);
    void reconnectNow();
    void updateCountdown();
    void resetTimers();
    void setState(State state, const player::Status& status);
    void showCountdown(std::chrono::milliseconds left);
    bool isCurrent(quint64 attempt) const;

    PlaybackTimings m_timings;
    StreamResolver m_resolver;
    QTimer m_watchdog;
    QTimer m_reconnect;
    QTimer m_countdown;
    QTimer m_played; // runs while the current attempt plays, until it counts as played

    State m_state = State::Idle;
    player::Status m_status;
    QString m_station;
    QString m_address;
    QString m_entryTitle; // the playlist's title for m_address (kept by a direct reconnect)
    quint64 m_attempt = 0;
    int m_candidateIndex = 0;     // 1 for the first candidate of a resolution
    bool m_hadSound = false;      // the engine reported sound since the station was chosen
    bool m_stalled = false;       // buffering again in the middle of a stream
    bool m_attemptPlayed = false; // the current attempt's sound ran for playedAfter
    int m_failures = 0;           // failed attempts (and streams lost before they played) in a row
    Fault m_lastReason;           // why the engine's last attempt failed
    int m_resolverFailuresAtLastAttempt = 0; // the resolver's count when it did
    Fault m_lostReason;                      // why the stream that is being reconnected was lost
    QString m_lostAddress;                   // the concrete address of the stream that was lost
    bool m_direct = false; // the current attempt reconnects to m_lostAddress unresolved
};

} // namespace tavirel
