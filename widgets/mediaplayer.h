#pragma once

#include "player/playersession.h"
#include "core/ports.h"

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QSlider;
class QToolButton;

namespace tavirel {

struct MediaPlayerOptions
{
    // libVLC audio output module; empty: libVLC's own choice (the platform's default).
    // Tests pass "afile" here, never production code.
    QString audioOutput;
    // Extra libVLC arguments, for tests and benchmarks only.
    QStringList extraArgs;
    // Tests and benchmarks only: decoded audio goes here (libVLC's "amem") instead of a
    // sound device. Called on libVLC's audio thread.
    std::shared_ptr<player::PcmTap> pcm;
};

// WindowsMediaPlayer1: the embedded player with its control strip along the bottom edge.
// setUrl() is the one operation the program uses; it returns at once and the address
// starts playing without any further call.
//
// Every playback attempt is a player::PlayerSession (one concrete address, one fresh
// libVLC player). The widget shows the state of the current attempt; events of replaced
// attempts are ignored. Lives on the UI thread; never waits on the network or libVLC's stop.
class MediaPlayer : public QWidget, public PlayerPort
{
    Q_OBJECT
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)
    Q_PROPERTY(tavirel::player::State state READ state NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(int volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(bool muted READ isMuted WRITE setMuted NOTIFY mutedChanged)
public:
    using State = player::State;

    // The strip occupies the bottom of the widget, leaving 2 px that lie beyond the
    // window's client area: player rows StripTop .. StripTop + StripHeight.
    static constexpr int StripHeight = 62;
    static constexpr int StripTop = 335 - StripHeight - 2;

    explicit MediaPlayer(QWidget* parent = nullptr, MediaPlayerOptions options = {});
    ~MediaPlayer() override;

    // Puts the address exactly as given; whatever played is dropped and the address
    // starts at once. The same address again starts it again.
    void setUrl(const QString& url) override;
    QString url() const { return m_url; }

    State state() const;
    QString statusText() const { return m_status; }
    // The stream's own title while it plays, if it sends one.
    QString title() const;
    int volume() const { return m_volume; }
    void setVolume(int volume);
    bool isMuted() const { return m_muted; }
    void setMuted(bool muted);

    // The strip's commands: play (or resume), pause (live streams that cannot pause
    // stop instead), stop.
    void play();
    void pause();
    void stop();

    // Form1 is being unloaded: sound stops at once; the engine is torn down off the UI
    // thread and the player takes no more addresses.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }

    // --- Seam for playback policies (playlists, watchdog, reconnect) -------------------
    // How a put address is turned into attempts. Default: startAttempt(url). A policy
    // installs its own handler and calls startAttempt() with each concrete address it
    // wants played; Play after Stop calls the handler again with url().
    void setPutHandler(std::function<void(const QString& url)> handler);
    // Replaces the current attempt with a fresh one for `address` and starts it. The
    // session is owned by the player and lives until the next attempt, stop() or
    // shutdown(); connect to its signals (started, failed, ended) right away.
    player::PlayerSession* startAttempt(const QString& address);
    // The current attempt, null when none runs.
    player::PlayerSession* session() const { return m_session.get(); }
    // Counts attempts; changes whenever the current attempt is replaced or dropped.
    quint64 generation() const { return m_generation; }

    QWidget* controlStrip() const { return m_strip; }

    // A text from the policy above the engine (resolving a playlist, waiting to
    // reconnect, a playlist that cannot be played). While set it is what the strip says,
    // and Stop is available even though no attempt runs. Empty: the attempt's own text.
    void setPolicyStatus(const QString& text);
    QString policyStatus() const { return m_policyStatus; }

    // For the program's main after its event loop ended: waits at most timeoutMs for
    // dropped players to finish tearing down. False if some are still stuck (e.g. in a
    // DNS lookup); the process should then end without running static destructors.
    static bool waitForTeardown(int timeoutMs);

Q_SIGNALS:
    void urlChanged(const QString& url);
    void statusChanged(tavirel::player::State state, const QString& text);
    void titleChanged(const QString& title);
    void volumeChanged(int volume);
    void mutedChanged(bool muted);
    // A new attempt was started (after the session's signals can be connected).
    void attemptStarted(tavirel::player::PlayerSession* session);
    // The listener pressed Stop: whatever is pending above the engine ends too.
    void stopRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void dropSession(State shownState);
    void updateStatus();
    void updateControls();
    void layoutStrip();

    MediaPlayerOptions m_options;
    player::EngineConfig m_engine;
    QString m_url;
    std::function<void(const QString&)> m_putHandler;
    std::unique_ptr<player::PlayerSession> m_session;
    quint64 m_generation = 0;
    State m_idleState = State::Idle; // shown while there is no session
    QString m_status;
    QString m_policyStatus;
    State m_shownState = State::Idle;
    int m_volume = 50;
    bool m_muted = false;
    bool m_shutDown = false;

    QWidget* m_strip = nullptr;
    QToolButton* m_playPause = nullptr;
    QToolButton* m_stop = nullptr;
    QSlider* m_position = nullptr;
    QToolButton* m_mute = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QLabel* m_statusLabel = nullptr;
    struct
    {
        QIcon play, pause, volume, muted;
    } m_icons;
};

} // namespace tavirel
