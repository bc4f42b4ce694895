#pragma once
// The libVLC side of one playback attempt. A VlcEngine has an engine thread of its own that
// makes a libVLC instance, media and player for one address, starts them, runs what its
// owner asks (pause, seek, volume), and, once the owner lets go, stops and releases them.
// vlcengine.cpp is the only file of the program that includes libVLC's header; everything
// libVLC reports reaches the rest as an EngineEvent.
//
// Threads: the owner (a PlayerSession) lives on the UI thread and calls its engine only
// from there; no call waits for libVLC. Making a player loads an audio output, and
// libvlc_media_player_stop() blocks for as long as a DNS lookup hangs: both happen on the
// engine thread. libVLC calls the engine's event, log and audio callbacks on threads of its
// own; they only record what happened and post it to the owner's thread. Each engine has
// its own thread and its own libVLC instance, so nothing of one attempt reaches the next.

#include "stream/failure.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace tavirel {
class AudioPipe;
}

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

// One thing the engine saw, as its owner receives it, in the order it happened.
struct EngineEvent
{
    enum class Kind
    {
        Ready,       // libVLC is set up; value: the playback rate, text: the address
                     // as libVLC holds it (the source's address when it plays a source).
                     // Comes before any of the player's events.
        SetupFailed, // libVLC could not be set up, or no engine thread could be had
        Opening,     // the player opens the address
        Buffering,   // value: how full the buffer is, 0..100
        Playing,     // the input runs (the buffer may not be full yet)
        Paused,
        Stopped,
        EndReached,      // the input ended by itself
        Error,           // the input failed; failure: what libVLC's log said about it
        PausableChanged, // value: 1 or 0
        SeekableChanged, // value: 1 or 0
        LengthChanged,   // value: the length in ms, 0 when not known
        PositionChanged, // value: 0..1; only changes worth showing, of a stream that can seek
        AudioTrackAdded, // the input has an audio track (one event per track)
        TitleChanged,    // text: the stream's own title, empty when it has none
    };

    Kind kind = Kind::Opening;
    double value = 0;
    QString text;
    // Error: the most specific reason libVLC's log gave by the time the owner receives the
    // event; Failure::None when it gave none.
    Failure failure = Failure::None;
};

class VlcEngine
{
public:
    using EventHandler = std::function<void(const EngineEvent&)>;

    // Nothing happens until start(). Events are delivered to `handler` on `receiver`'s
    // thread, queued (never from inside a call of the owner), and only while this engine
    // exists. `receiver` must outlive the engine.
    // With a `source`, libVLC plays the bytes that come out of it (the player reads the
    // stream itself) and `address` only names them; the source is ended before libVLC is
    // stopped, so that its input thread never waits in a read while the player stops.
    VlcEngine(const EngineConfig& config, QString address, QObject* receiver, EventHandler handler,
              std::shared_ptr<AudioPipe> source = nullptr);
    // Lets go: the engine thread stops and releases libVLC in its own time. Returns at
    // once; no event is delivered after this.
    ~VlcEngine();
    VlcEngine(const VlcEngine&) = delete;
    VlcEngine& operator=(const VlcEngine&) = delete;

    // Starts the engine thread, which sets libVLC up and plays. Once only.
    void start();

    // Each returns at once; the engine thread applies it. Volume and mute may be set
    // before start() and are kept in line with what the audio output reports.
    void setPaused(bool paused);
    void setPosition(double position); // 0..1
    void setVolume(int volume);        // 0..100
    void setMuted(bool muted);

    // Waits up to timeoutMs for every dropped engine's teardown to finish. True when none
    // is left. Safe to call from the UI thread after its event loop has ended.
    static bool waitForTeardown(int timeoutMs);
    // Loads libVLC's plugins on a worker thread, so that the first start() is quick.
    static void warmUp();
    static int pendingTeardowns();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    EngineConfig m_config;
    QString m_address;
    bool m_started = false;
};

} // namespace tavirel::player
