#pragma once
// One playback attempt on libVLC: a PlayerSession plays exactly one concrete address and
// reports how that went (connecting, buffering, playing, failed with a reason, ended).
// Whoever drives the player (MediaPlayer, and any policy on top of it such as reconnects)
// makes a new session per attempt and drops the old one; dropping never blocks.
//
// Threads: a session lives on the UI thread and is used only from there. Each session has
// an engine thread of its own that makes the libVLC objects, starts them, and, once the
// session lets go, stops and releases them: making a player loads an audio output, and
// libvlc_media_player_stop() blocks for as long as a DNS lookup hangs. libVLC calls our
// event and log callbacks on its own threads; they only record what happened and post it
// to the session.

#include "player/status.h"
#include "stream/failure.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavirel::player {

// Receives decoded audio instead of a sound device (tests, benchmarks). Called on a
// libVLC audio thread; must not call back into the player.
struct PcmTap
{
    static constexpr unsigned Rate = 44100;
    static constexpr unsigned Channels = 2;
    // Interleaved signed 16-bit samples, `frames` frames of Channels samples.
    std::function<void(const int16_t* samples, unsigned frames)> samples;
    // The volume the player asks of the output (0.0 .. 1.0 for 0 .. 100) and its mute flag.
    std::function<void(float volume, bool mute)> volume;
};

struct EngineConfig
{
    // libVLC audio output module; empty: libVLC's choice. Ignored when `pcm` is set.
    QString audioOutput;
    // Extra libVLC arguments (tests, benchmarks).
    QStringList extraArgs;
    std::shared_ptr<PcmTap> pcm;
};

struct CallbackContext;

class PlayerSession : public QObject
{
    Q_OBJECT
public:
    // Nothing happens until start().
    PlayerSession(const EngineConfig& config, QString address, QObject* parent = nullptr);
    // Lets the engine thread stop and release libVLC; returns at once.
    ~PlayerSession() override;

    // Creates the engine objects for the address and starts it. Returns at once.
    void start();

    void setPaused(bool paused);
    bool canPause() const { return m_canPause; }
    // Both may be called before start(); they are applied to the engine when it exists.
    void setVolume(int volume); // 0..100
    void setMuted(bool muted);
    void setPosition(double position); // 0..1, when seekable()

    QString address() const { return m_address; }
    State state() const { return m_state; }
    int bufferPercent() const { return m_buffer; }
    Failure failReason() const { return m_reason; }
    // The stream's own title (ICY now-playing, else the station name it sends), if any.
    QString title() const { return m_title; }
    bool seekable() const { return m_seekable && m_length > 0; }
    double position() const { return m_position; }
    bool hasAudio() const { return m_audioTracks > 0; }
    // The address as libVLC holds it (for diagnostics); empty until the engine is up.
    QString engineAddress() const { return m_engineAddress; }
    // The playback rate libVLC uses (1.0; nothing here ever changes it), 0 without engine.
    double engineRate() const { return m_rate; }

    // Ends the attempt as failed for a reason found outside libVLC (a watchdog that saw
    // no data in time, say): the engine is let go and failed(reason) is emitted.
    void giveUp(Failure reason) { fail(reason); }

    // Stops sound right now without waiting for the engine (used when the window closes).
    void silence();

    // How long an opened input may run without an audio track before it counts as
    // "not an audio stream".
    static constexpr int NoAudioGraceMs = 1500;

    // Waits up to timeoutMs for every dropped session's teardown to finish. True when none
    // is left. Safe to call from the UI thread after its event loop has ended.
    static bool waitForTeardown(int timeoutMs);
    // Loads libVLC's plugins on a worker thread, so that the first start() is quick.
    static void warmUp();
    static int pendingTeardowns();

Q_SIGNALS:
    void stateChanged(tavirel::player::State state);
    void bufferChanged(int percent);
    void titleChanged(const QString& title);
    void positionChanged(double position);
    void seekableChanged(bool seekable);
    // The stream plays (buffer full, audio on its way to the output).
    void started();
    // The attempt failed; the session stays in State::Failed.
    void failed(tavirel::Failure reason);
    // A stream that had played ended by itself (server went away, end of file).
    void ended();

private:
    friend struct CallbackContext;
    void onEngineEvent(int type, double value, const QString& text);
    void setState(State state);
    void fail(Failure reason);
    void releaseEngine();

    EngineConfig m_config;
    QString m_address;
    std::shared_ptr<CallbackContext> m_ctx;
    State m_state = State::Idle;
    Failure m_reason = Failure::None;
    int m_buffer = 0;
    bool m_playingSeen = false;
    bool m_startedSent = false;
    bool m_seekable = false;
    int64_t m_length = 0;
    double m_position = 0;
    int m_audioTracks = 0;
    bool m_canPause = false;
    double m_rate = 0;
    QString m_engineAddress;
    QString m_title;
    int m_volume = 50;
    bool m_muted = false;
    QTimer m_noAudio;
};

} // namespace tavirel::player

