#pragma once
// What the player does between "play this station" and sound, and when the sound stops
// without the listener asking: the attempt sequence and the reconnect policy, free of any
// engine and any widget.
//
// The controller resolves the station address (StreamResolver), asks the engine to open
// one candidate at a time (startEngine) and learns from the engine what became of it
// (the engine* slots). A candidate that gets no sound in time, fails or ends before any
// sound is an attempt failed: the next candidate follows. A stream that played and then
// ended, failed or stalled is reconnected after 1, 2, 4, ... seconds (at most 30), for as
// long as the listener leaves the station on; a new station or stop() cancels it.
//
// Seam for the engine adaptor:
//   controller -> adaptor: startEngine(attempt, address): drop whatever plays and open
//                          `address`; stopEngine(reason): no sound may come from the
//                          current attempt any more. An empty reason is the listener's
//                          doing (new station, stop): drop it now. Otherwise the attempt
//                          failed or its stream was lost for `reason`; one that already
//                          ended by itself may stay on show until the next startEngine().
//   adaptor -> controller: engineBuffering / engineAudio / engineEnded / engineFailed, each
//                          with the attempt number of the startEngine() it answers. Reports
//                          for an older attempt are ignored, so a player being torn down
//                          on another thread cannot disturb the current one.
// Threads: UI thread only. The adaptor queues libVLC's callbacks to this thread first.

#include "streamresolver.h"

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
    // Sound for this long counts as a recovered stream: the next loss starts the delays
    // from the first again. Shorter runs keep the delays growing, so a server that drops
    // every listener after a second is not hammered once a second.
    std::chrono::milliseconds stableAfter{30000};
    // How often the waiting text counts down.
    std::chrono::milliseconds countdownTick{1000};
};

class PlaybackController : public QObject
{
    Q_OBJECT
public:
    enum class State
    {
        Idle,               // nothing chosen yet
        Resolving,          // fetching the address to see what it is
        Connecting,         // the engine opens a candidate
        Buffering,          // the engine fills its buffer
        Playing,            // sound
        WaitingToReconnect, // the stream was lost; the next try is scheduled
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

    // Reports from the engine, for the attempt given in startEngine().
    void engineBuffering(quint64 attempt, int percent);
    void engineAudio(quint64 attempt); // sound is coming out
    void engineEnded(quint64 attempt);
    void engineFailed(quint64 attempt, const QString& reason = {});

    State state() const { return m_state; }
    QString statusText() const { return m_status; }
    QString station() const { return m_station; }
    QString currentAddress() const { return m_address; }
    quint64 currentAttempt() const { return m_attempt; }

Q_SIGNALS:
    void startEngine(quint64 attempt, const QString& address);
    void stopEngine(const QString& reason);
    void stateChanged(tavirel::PlaybackController::State state);
    void statusTextChanged(const QString& text);
    // A lost stream will be tried again after `delay`; `count` counts the losses in a row.
    void reconnectScheduled(int count, std::chrono::milliseconds delay);

private:
    void onCandidate(const QString& address);
    void onExhausted(const QString& reason);
    void onWatchdog();
    void attemptFailed(const QString& reason);
    void streamLost(const QString& reason);
    void scheduleReconnect();
    void reconnectNow();
    void updateCountdown();
    void resetTimers();
    void setState(State state, const QString& status);
    bool isCurrent(quint64 attempt) const;

    PlaybackTimings m_timings;
    StreamResolver m_resolver;
    QTimer m_watchdog;
    QTimer m_reconnect;
    QTimer m_countdown;
    QTimer m_stable;

    State m_state = State::Idle;
    QString m_status;
    QString m_station;
    QString m_address;
    quint64 m_attempt = 0;
    int m_candidateIndex = 0; // 1 for the first candidate of a resolution
    bool m_hadSound = false;  // the station played since it was chosen
    bool m_stalled = false;   // buffering again in the middle of a stream
    int m_losses = 0;         // streams lost in a row without a stable run in between
    QString m_lastReason;     // why the engine's last attempt failed
    QString m_resolverReasonAtLastAttempt;
};

} // namespace tavirel
