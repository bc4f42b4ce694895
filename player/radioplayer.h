#pragma once
// The player: everything from "play this address" to sound, and the one place that knows
// what the player is doing. No widget: the control strip is a view of it (widgets/), and
// anything else that wants to show or drive playback binds to it the same way.
//
// How a station choice becomes sound:
//   setUrl(address)                       the menu's put (PlayerPort)
//   -> PlaybackController::play           the policy: attempts, fallback, watchdog, reconnect
//   -> StreamResolver                     the first request; playlists expanded as needed
//   -> PlaybackController::onCandidate    one concrete address, with an attempt number
//   -> RadioPlayer::openAttempt           the controller's startEngine: a fresh session
//   -> PlayerSession::start               one attempt on libVLC, on its own engine thread
// The session's reports go back to the controller tagged with their attempt number, so a
// session being torn down cannot disturb the current one. Status, title, volume and the
// commands are all here; the controller says where the policy is, the session adds what
// only the engine knows (the stream's title, a pause).
//
// Threads: the UI thread. Nothing here waits on the network, a DNS lookup or libVLC's stop.

#include "core/ports.h"
#include "player/playbackcontroller.h"
#include "player/playersession.h"
#include "player/status.h"

#include <QObject>
#include <QString>
#include <memory>

namespace tavirel {

struct RadioPlayerOptions
{
    // libVLC's audio output, extra arguments, a PCM tap (tests and benchmarks only).
    player::EngineConfig engine;
    // How an attempt reads http(s) streams itself. Its region and stall timeout are the
    // player's: the station's menu group, and timings.bufferingTimeout.
    player::SessionOptions session;
    PlaybackTimings timings;
    ResolverLimits limits;
};

class RadioPlayer : public QObject, public PlayerPort
{
    Q_OBJECT
public:
    using State = player::State;

    explicit RadioPlayer(RadioPlayerOptions options = {}, QObject* parent = nullptr);
    ~RadioPlayer() override;

    // Puts the address exactly as given: whatever played stops at once and the address
    // starts. The same address again starts it again. Returns at once.
    void setUrl(const QString& url) override;
    // The same, for a station chosen by name: the caption shows while it plays, unless the
    // stream sends a title of its own. setUrl() alone plays an address without a name.
    void playStation(const QString& caption, const QString& url) override;
    QString url() const { return m_url; }
    // The caption of the station put last; empty for an address put without a name.
    QString station() const { return m_station; }
    // Where the station put last broadcasts from, as its top-level menu group says
    // (国内电台, 港澳台电台, 国外电台); Unknown for an address of no station.
    TitleRegion titleRegion() const { return m_region; }
    // The region of a station of the built-in catalogue, found by its address and caption.
    static TitleRegion regionOf(const QString& caption, const QString& url);

    // The listener's commands.
    // Resumes a pause, or starts the last address again after a stop or a failure.
    void play();
    // Holds a stream that can hold its place; a live stream stops instead.
    void pause();
    // What the play/pause button does: pause() while something runs, else play().
    void playPause();
    // Stops: no sound, nothing pending, no reconnect.
    void stop();
    // Seeks a stream that can seek (0..1).
    void seek(double position);

    // Form1 is being unloaded: sound stops now, the engine is torn down off the UI thread,
    // and no more addresses are taken.
    void shutdown();

    State state() const { return m_status.state; }
    const player::Status& status() const { return m_status; }
    QString statusText() const { return m_text; }
    // Why nothing plays, when the state is Failed.
    Fault failure() const { return m_status.fault; }
    // The stream's own title while it plays, if it sends one.
    QString title() const { return m_session ? m_session->title() : QString(); }
    // Something runs or is pending that Stop would end.
    bool isActive() const;
    // Sound is coming, or is being fetched: what pause (and the play/pause button) acts on.
    bool isRunning() const;
    bool seekable() const { return m_session && m_session->seekable(); }
    double position() const { return m_session ? m_session->position() : 0.0; }
    // The length of a stream that can seek, in milliseconds; 0 for a live stream or while
    // unknown. Known once seekable() is true (seekableChanged() comes with it), so that
    // position() can be told in time.
    qint64 lengthMs() const { return seekable() ? qint64(m_session->lengthMs()) : 0; }

    int volume() const { return m_volume; } // 0..100
    void setVolume(int volume);
    bool isMuted() const { return m_muted; }
    void setMuted(bool muted);

    // The policy and the current attempt, for diagnostics and tests.
    const PlaybackController& controller() const { return m_controller; }
    player::PlayerSession* session() const { return m_session.get(); }

    // For the program's main after its event loop ended: waits at most timeoutMs for
    // dropped sessions to finish tearing down. False if some are still stuck (e.g. in a
    // DNS lookup); the process should then end without running static destructors.
    static bool waitForTeardown(int timeoutMs);

Q_SIGNALS:
    void urlChanged(const QString& url);
    // A station was put (caption empty for an address without a name).
    void stationChanged(const QString& caption, const QString& url);
    // The state or its text changed.
    void statusChanged(tavirel::player::State state, const QString& text);
    void titleChanged(const QString& title);
    void volumeChanged(int volume);
    void mutedChanged(bool muted);
    void seekableChanged(bool seekable);
    void positionChanged(double position);
    // seek() moved a stream that can seek to `position` (0..1). The engine gets there
    // shortly after; positionChanged() follows as usual. Position jumps have no other cause.
    void seeked(double position);
    // A new attempt started on `session` (its signals can be connected right away).
    void attemptStarted(tavirel::player::PlayerSession* session);

private:
    void openAttempt(quint64 attempt, const QString& address);
    void dropAttempt();
    void refresh();

    RadioPlayerOptions m_options;
    PlaybackController m_controller;
    std::unique_ptr<player::PlayerSession> m_session;
    QString m_url;
    QString m_station;
    TitleRegion m_region = TitleRegion::Unknown;
    player::Status m_status;
    QString m_text;
    int m_volume = 50;
    bool m_muted = false;
    bool m_shutDown = false;
};

} // namespace tavirel
