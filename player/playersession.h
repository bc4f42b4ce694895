#pragma once
// One playback attempt: a PlayerSession plays exactly one concrete address and reports how
// that went (connecting, buffering, playing, failed with a reason, ended). Whoever drives
// the player (MediaPlayer, and any policy on top of it such as reconnects) makes a new
// session per attempt and drops the old one; dropping never blocks.
//
// The session is the attempt's state machine; the playing itself is its VlcEngine's
// (player/engine/vlcengine.h), which it makes at start() and lets go when the attempt ends
// or the session goes. The engine reports what libVLC saw as typed EngineEvents; the
// session turns them into its state, buffer, title and seek information, and decides when
// the attempt has started, failed or ended.
//
// Threads: a session lives on the UI thread and is used only from there. Its engine does
// all that may block (setting libVLC up, stopping it while a DNS lookup hangs) on a thread
// of its own; libVLC's callbacks only record and post.

#include "player/engine/vlcengine.h"
#include "player/status.h"
#include "stream/failure.h"
#include "stream/openedstream.h"
#include "stream/titletext.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tavirel {
class AudioPipe;
class HttpStreamReader;
class MmshStreamReader;
} // namespace tavirel

namespace tavirel::player {

// How a session reads an http(s) stream (HttpStreamReader) or an MMS-over-HTTP one
// (MmshStreamReader: mmsh://, mms://) itself and feeds libVLC.
struct SessionOptions
{
    // Off: libVLC opens every address itself (no titles in legacy encodings).
    bool readHttpStreams = true;
    // The station's region: the hint for titles in a legacy encoding.
    TitleRegion region = TitleRegion::Unknown;
    // No bytes for this long: the stream shows as buffering again.
    std::chrono::milliseconds starveAfter{1000};
    // No bytes for this long: the attempt fails as stalled.
    std::chrono::milliseconds stallTimeout{15000};
};

class PlayerSession : public QObject
{
    Q_OBJECT
public:
    // Nothing happens until start().
    PlayerSession(const EngineConfig& config, QString address, QObject* parent = nullptr,
                  SessionOptions options = {});
    // Lets the engine thread stop and release libVLC; returns at once.
    ~PlayerSession() override;

    // Creates the engine for the address and starts it. Returns at once. With `opened`,
    // an http(s) stream is read from that answer already under way.
    void start(std::shared_ptr<OpenedStream> opened = nullptr);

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
    // What the reason says it is (an HTTP status, say), else 0.
    int failDetail() const { return m_detail; }
    // The stream's own title (ICY now-playing, else the station name it sends), if any.
    QString title() const { return m_title; }
    bool seekable() const { return m_seekable && m_length > 0; }
    double position() const { return m_position; }
    // The length libVLC reported, in milliseconds; 0 while unknown (a live stream's stays 0).
    int64_t lengthMs() const { return m_length; }
    // The address as libVLC holds it (for diagnostics); empty until the engine is up. For
    // a stream the session reads itself, the address it reads.
    QString engineAddress() const { return m_engineAddress; }
    // The session reads the stream itself (an http(s) address) and hands libVLC its bytes.
    bool readsStream() const { return m_pipe != nullptr; }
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
    static bool waitForTeardown(int timeoutMs) { return VlcEngine::waitForTeardown(timeoutMs); }
    // Loads libVLC's plugins on a worker thread, so that the first start() is quick.
    static void warmUp() { VlcEngine::warmUp(); }
    static int pendingTeardowns() { return VlcEngine::pendingTeardowns(); }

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
    void onEngineEvent(const EngineEvent& ev);
    void onReady(double rate, const QString& engineAddress);
    void onTitle(const QString& title);
    void onBuffering(double percent);
    void onPlaying();
    void onEndReached();
    void onAudioTrack();
    void onNoAudioTimeout();
    // Seek information changed: the seekable flag, the length, or both.
    void updateSeekable(bool seekable, int64_t length);
    // Buffer full and the input playing: sound is on its way.
    void enterPlaying();
    void setState(State state);
    void fail(Failure reason, int detail = 0);
    void releaseEngine();
    void startReader(std::shared_ptr<OpenedStream> opened);
    void startMmshReader(const QUrl& url);
    void handOverToEngine();
    void onStarving(bool starving);

    EngineConfig m_config;
    SessionOptions m_options;
    QString m_address;
    std::unique_ptr<VlcEngine> m_engine;
    std::shared_ptr<AudioPipe> m_pipe;
    HttpStreamReader* m_reader = nullptr;     // lives on the network thread; released, not deleted
    MmshStreamReader* m_mmshReader = nullptr; // the same, for MMS over HTTP
    bool m_readerTitles = false;              // the reader sent a title: libVLC's are not used
    bool m_starved = false;                   // buffering because the reader got no bytes
    State m_state = State::Idle;
    Failure m_reason = Failure::None;
    int m_detail = 0;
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
