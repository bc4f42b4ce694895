#include "player/playersession.h"

#include "core/logging.h"
#include "player/engine/vlclog.h"

#include <QByteArrayList>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>
#include <vlc/vlc.h>

namespace tavirel::player {

namespace {

// Pseudo event types for what we post besides libVLC's own event numbers.
constexpr int EvNoAudioCheck = -1;
constexpr int EvReady = -2;       // the engine thread has started the player
constexpr int EvSetupFailed = -3; // the engine thread could not set libVLC up
constexpr int EvTitle = -4;       // the stream's title changed (text)

// libVLC reports the position many times a second; the slider needs a few, and only
// changes it can show, of a stream that can seek: a live stream reports the same or a
// meaningless position over and over, and waking the UI thread for each costs more CPU
// than the rest of the program while it plays.
constexpr int PositionPostIntervalMs = 250;
constexpr double PositionResolution = 1.0 / 4000; // a quarter of a step of a 1000-step slider

// Teardown bookkeeping shared by all sessions of the process.
std::mutex g_teardownMutex;
std::condition_variable g_teardownDone;
int g_pendingTeardowns = 0;

// One libVLC instance that is never used for playing: it keeps the plugin bank loaded, so
// that each session's own instance comes up in about a millisecond.
libvlc_instance_t* anchorInstance()
{
    static libvlc_instance_t* anchor = [] {
        const char* args[] = {"--ignore-config", "--no-interact", "--quiet", "--no-video"};
        return libvlc_new(int(std::size(args)), args);
    }();
    return anchor;
}

} // namespace

namespace {

// Starts engine threads on behalf of the UI thread: making a thread (stack, clone) can
// take tens of milliseconds on a busy machine, which the UI thread should not spend.
class Launcher
{
public:
    static Launcher& instance()
    {
        static Launcher* launcher = new Launcher; // lives as long as the process
        return *launcher;
    }

    void launch(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    Launcher()
    {
        std::thread([this] { loop(); }).detach();
    }

    void loop()
    {
        anchorInstance(); // load libVLC's plugins before the first attempt needs them
        for (;;) {
            std::deque<std::function<void()>> jobs;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                jobs.swap(m_jobs);
            }
            for (auto& job : jobs) {
                try {
                    std::thread(std::move(job)).detach();
                } catch (const std::system_error& e) {
                    // No thread to be had: run the attempt here, late rather than never.
                    qCWarning(lcPlayer, "cannot start an engine thread: %s", e.what());
                    job();
                }
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
};

} // namespace

void PlayerSession::warmUp()
{
    try {
        Launcher::instance();
    } catch (const std::system_error& e) {
        qCWarning(lcPlayer, "cannot start the engine launcher: %s", e.what());
    }
}

// Shared by a session, its engine thread and libVLC's callbacks. Lives until the engine
// thread has released the libVLC objects, so the callbacks may always use it.
//
// Only the engine thread calls libVLC (besides libVLC's own threads): the UI thread
// queues commands, and libVLC's callbacks only record and post.
struct CallbackContext
{
    using Command = std::function<void(CallbackContext&)>;

    std::mutex mutex;
    std::condition_variable wake;
    PlayerSession* owner = nullptr; // guarded by mutex; cleared when the session lets go
    bool released = false;          // guarded by mutex
    std::deque<Command> commands;   // guarded by mutex
    bool metaDirty = false;         // guarded by mutex
    bool audioDirty = true;         // guarded by mutex
    std::atomic<int> logReason{int(Failure::None)};
    std::atomic<bool> titleAnnounced{false};
    std::atomic<int> volume{50};
    std::atomic<bool> muted{false};
    std::shared_ptr<PcmTap> pcm;
    // Engine thread only.
    libvlc_instance_t* instance = nullptr;
    libvlc_media_t* media = nullptr;
    libvlc_media_player_t* player = nullptr;
    QString lastTitle;
    int appliedVolume = -1;
    bool appliedMute = false;
    // An audio output said it plays at another volume or mute than the listener's: set
    // both again even though libVLC reads back what we set last.
    std::atomic<bool> audioReportedWrong{false};
    // When a position was last passed on to the UI thread (steady clock, ms).
    std::atomic<qint64> lastPositionPostMs{std::numeric_limits<qint64>::min() / 2};
    std::atomic<double> lastPosition{0}; // as last passed on (the UI starts each session at 0)
    // What the session's seekable() is made of: libVLC can seek, and the length is known.
    std::atomic<bool> seekable{false};
    std::atomic<bool> hasLength{false};

    // Any thread: hand the event to the session's thread, if it still wants it.
    void post(int type, double value, const QString& text = {})
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        PlayerSession* target = owner;
        QMetaObject::invokeMethod(
            target, [target, type, value, text] { target->onEngineEvent(type, value, text); },
            Qt::QueuedConnection);
    }

    // UI thread: run `c` on the engine thread (dropped if the engine never comes up).
    void command(Command c)
    {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(c));
        }
        wake.notify_all();
    }

    void markDirty(bool meta, bool audio)
    {
        {
            std::lock_guard lock(mutex);
            metaDirty |= meta;
            audioDirty |= audio;
        }
        wake.notify_all();
    }

    void reportAudioWrong()
    {
        audioReportedWrong = true;
        markDirty(false, true);
    }

    void noteLogReason(Failure r)
    {
        int current = logReason.load();
        while (vlcLogRank(r) > vlcLogRank(Failure(current)) &&
               !logReason.compare_exchange_weak(current, int(r))) {
        }
    }

    // The engine thread of one attempt: sets libVLC up and starts it, serves the
    // session's commands, and once the session lets go, stops and releases everything.
    // Setting up (loading an audio output) and stopping (waiting out a DNS lookup) may
    // both take long; none of it touches the UI thread.
    static void run(std::shared_ptr<CallbackContext> ctx, QByteArrayList args, QByteArray address)
    {
        const bool ok = ctx->setUp(args, address);
        if (!ok)
            ctx->post(EvSetupFailed, 0);
        // While the stream comes up, its audio output may be made anew (libVLC makes it
        // when the input starts); keep volume and mute in line with what the user set.
        const auto settleUntil = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            std::deque<Command> todo;
            bool meta = false, audio = false, released = false;
            {
                std::unique_lock lock(ctx->mutex);
                const auto due = [&] {
                    return ctx->released || !ctx->commands.empty() || ctx->metaDirty ||
                           ctx->audioDirty;
                };
                // Rounds every 100 ms only while the stream settles; after that the thread
                // sleeps until there is something to do (a wake-up costs CPU time on every
                // second of a long listen).
                if (std::chrono::steady_clock::now() < settleUntil)
                    ctx->wake.wait_for(lock, std::chrono::milliseconds(100), due);
                else
                    ctx->wake.wait(lock, due);
                released = ctx->released;
                todo.swap(ctx->commands);
                meta = std::exchange(ctx->metaDirty, false);
                audio = std::exchange(ctx->audioDirty, false);
            }
            if (released) {
                // A last mute (the window closing) takes effect before a stop that may
                // take its time.
                if (ok && audio)
                    ctx->syncAudio();
                break;
            }
            if (!ok)
                continue;
            for (Command& c : todo)
                c(*ctx);
            if (meta)
                ctx->fetchTitle();
            if (audio || std::chrono::steady_clock::now() < settleUntil)
                ctx->syncAudio();
        }
        if (ctx->player) {
            libvlc_media_player_stop(ctx->player);
            libvlc_media_player_release(ctx->player);
        }
        if (ctx->media)
            libvlc_media_release(ctx->media);
        if (ctx->instance)
            libvlc_release(ctx->instance);
        ctx.reset();
        std::lock_guard lock(g_teardownMutex);
        --g_pendingTeardowns;
        g_teardownDone.notify_all();
    }

    bool setUp(const QByteArrayList& args, const QByteArray& address)
    {
        if (!anchorInstance())
            qCWarning(lcPlayer, "libVLC could not be initialised");
        std::vector<const char*> argv;
        for (const QByteArray& a : args)
            argv.push_back(a.constData());
        instance = libvlc_new(int(argv.size()), argv.data());
        if (!instance) {
            qCWarning(lcPlayer, "libvlc_new failed");
            return false;
        }
        libvlc_log_set(instance, &CallbackContext::onLog, this);
        // The address goes to libVLC exactly as it was put, as UTF-8.
        media = libvlc_media_new_location(instance, address.constData());
        if (!media)
            return false;
        player = libvlc_media_player_new_from_media(media);
        if (!player)
            return false;

        libvlc_event_manager_t* pem = libvlc_media_player_event_manager(player);
        for (libvlc_event_type_t t :
             {libvlc_MediaPlayerOpening, libvlc_MediaPlayerBuffering, libvlc_MediaPlayerPlaying,
              libvlc_MediaPlayerPaused, libvlc_MediaPlayerStopped, libvlc_MediaPlayerEndReached,
              libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerPositionChanged,
              libvlc_MediaPlayerSeekableChanged, libvlc_MediaPlayerPausableChanged,
              libvlc_MediaPlayerLengthChanged, libvlc_MediaPlayerESAdded,
              libvlc_MediaPlayerAudioVolume, libvlc_MediaPlayerMuted, libvlc_MediaPlayerUnmuted})
            libvlc_event_attach(pem, t, &CallbackContext::onEvent, this);
        libvlc_event_attach(libvlc_media_event_manager(media), libvlc_MediaMetaChanged,
                            &CallbackContext::onEvent, this);
        if (pcm) {
            libvlc_audio_set_callbacks(player, &CallbackContext::onPcm, nullptr, nullptr, nullptr,
                                       nullptr, this);
            libvlc_audio_set_format(player, "S16N", PcmTap::Rate, PcmTap::Channels);
            if (pcm->volume)
                libvlc_audio_set_volume_callback(player, &CallbackContext::onPcmVolume);
        }
        syncAudio();
        // Before play(), so that it reaches the session ahead of any player event.
        char* mrl = libvlc_media_get_mrl(media);
        post(EvReady, double(libvlc_media_player_get_rate(player)), QString::fromUtf8(mrl));
        libvlc_free(mrl);
        {
            std::lock_guard lock(mutex);
            if (released)
                return true; // replaced while setting up: never start
        }
        return libvlc_media_player_play(player) == 0;
    }

    void syncAudio()
    {
        if (!player)
            return;
        const int want = volume.load();
        const bool wantMute = muted.load();
        // Read back too: libVLC keeps these on the audio output, which may not exist yet
        // or be made anew, and then forgets them. (Some outputs never report them back;
        // then they are set again on every round while the stream settles.)
        const bool force = audioReportedWrong.exchange(false);
        if (force || want != appliedVolume || libvlc_audio_get_volume(player) != want) {
            libvlc_audio_set_volume(player, want);
            appliedVolume = want;
        }
        if (force || wantMute != appliedMute || (libvlc_audio_get_mute(player) == 1) != wantMute) {
            libvlc_audio_set_mute(player, wantMute ? 1 : 0);
            appliedMute = wantMute;
        }
    }

    void fetchTitle()
    {
        auto meta = [this](libvlc_meta_t which) {
            char* s = libvlc_media_get_meta(media, which);
            const QString v = QString::fromUtf8(s).trimmed();
            libvlc_free(s);
            return v;
        };
        QString title = meta(libvlc_meta_NowPlaying);
        // libVLC falls back to the address's file name for Title; only a title the stream
        // itself announced counts.
        if (title.isEmpty() && titleAnnounced.load())
            title = meta(libvlc_meta_Title);
        if (title == lastTitle)
            return;
        lastTitle = title;
        post(EvTitle, 0, title);
    }

    static void onEvent(const libvlc_event_t* ev, void* data)
    {
        auto* ctx = static_cast<CallbackContext*>(data);
        double value = 0;
        switch (ev->type) {
        case libvlc_MediaPlayerBuffering:
            value = ev->u.media_player_buffering.new_cache;
            break;
        case libvlc_MediaPlayerPositionChanged: {
            const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
            value = ev->u.media_player_position_changed.new_position;
            if (!ctx->seekable.load() || !ctx->hasLength.load() ||
                now - ctx->lastPositionPostMs.load() < PositionPostIntervalMs ||
                std::abs(value - ctx->lastPosition.load()) < PositionResolution)
                return;
            ctx->lastPositionPostMs = now;
            ctx->lastPosition = value;
            break;
        }
        case libvlc_MediaPlayerSeekableChanged:
            value = ev->u.media_player_seekable_changed.new_seekable;
            ctx->seekable = value != 0;
            break;
        case libvlc_MediaPlayerLengthChanged:
            value = double(ev->u.media_player_length_changed.new_length);
            ctx->hasLength = value > 0;
            break;
        case libvlc_MediaPlayerESAdded:
            value = ev->u.media_player_es_changed.i_type;
            ctx->markDirty(false, true);
            break;
        case libvlc_MediaPlayerPausableChanged:
            value = ev->u.media_player_pausable_changed.new_pausable;
            break;
        case libvlc_MediaPlayerAudioVolume:
            // A fresh audio output (libVLC makes one as the stream's format becomes known)
            // starts at full volume; it must not be heard so.
            if (std::lround(ev->u.media_player_audio_volume.volume * 100) != ctx->volume.load())
                ctx->reportAudioWrong();
            return;
        case libvlc_MediaPlayerMuted:
        case libvlc_MediaPlayerUnmuted:
            if ((ev->type == libvlc_MediaPlayerMuted) != ctx->muted.load())
                ctx->reportAudioWrong();
            return;
        case libvlc_MediaMetaChanged:
            // Read on the engine thread, never from inside a callback.
            if (ev->u.media_meta_changed.meta_type == libvlc_meta_Title)
                ctx->titleAnnounced = true;
            ctx->markDirty(true, false);
            return;
        case libvlc_MediaPlayerPlaying:
            ctx->markDirty(false, true);
            break;
        default:
            break;
        }
        ctx->post(ev->type, value);
    }

    static void onLog(void* data, int level, const libvlc_log_t* log, const char* fmt, va_list args)
    {
        if (level < LIBVLC_WARNING)
            return;
        char line[512];
        std::vsnprintf(line, sizeof line, fmt, args);
        const char* module = nullptr;
        const char* header = nullptr;
        uintptr_t id = 0;
        libvlc_log_get_object(log, &module, &header, &id);
        qCDebug(lcPlayer, "libvlc %s: %s", module ? module : "?", line);
        auto* ctx = static_cast<CallbackContext*>(data);
        const Failure r = classifyVlcLog(module ? module : "", line);
        if (r != Failure::None)
            ctx->noteLogReason(r);
    }

    static void onPcm(void* data, const void* samples, unsigned count, int64_t)
    {
        auto* ctx = static_cast<CallbackContext*>(data);
        if (ctx->pcm && ctx->pcm->samples)
            ctx->pcm->samples(static_cast<const int16_t*>(samples), count);
    }

    static void onPcmVolume(void* data, float volume, bool mute)
    {
        auto* ctx = static_cast<CallbackContext*>(data);
        if (std::lround(volume * 100) != ctx->volume.load() || mute != ctx->muted.load())
            ctx->reportAudioWrong();
        if (ctx->pcm && ctx->pcm->volume)
            ctx->pcm->volume(volume, mute);
    }
};

PlayerSession::PlayerSession(const EngineConfig& config, QString address, QObject* parent)
    : QObject(parent), m_config(config), m_address(std::move(address))
{
    m_noAudio.setSingleShot(true);
    m_noAudio.setInterval(NoAudioGraceMs);
    connect(&m_noAudio, &QTimer::timeout, this, [this] { onEngineEvent(EvNoAudioCheck, 0, {}); });
}

PlayerSession::~PlayerSession()
{
    releaseEngine();
}

void PlayerSession::releaseEngine()
{
    m_noAudio.stop();
    if (!m_ctx)
        return;
    {
        std::lock_guard lock(m_ctx->mutex);
        m_ctx->owner = nullptr;
        m_ctx->released = true;
    }
    m_ctx->wake.notify_all();
    m_ctx.reset();
}

void PlayerSession::start()
{
    if (m_ctx || m_state != State::Idle)
        return;
    QByteArrayList args = {"--ignore-config",
                           "--no-interact",
                           "--no-video",
                           "--no-spu",
                           "--no-osd",
                           "--no-stats",
                           "--no-metadata-network-access",
                           "--no-snapshot-preview"};
    // 300 ms of network cache instead of libVLC's 1000 ms: a station starts about 0.7 s
    // sooner at every choice. On a network that stalls for longer, libVLC raises its
    // play-out delay by the lateness it saw ("pts_delay increased to ... ms") and rebuffers
    // once, so a jittery stream costs one short gap, not one a minute.
    // Not for MMS: its streams make the listener wait out seconds of preroll anyway, and
    // with the smaller cache libVLC's ASF path spends about three times the CPU for as
    // long as it plays.
    if (!m_address.startsWith(QLatin1String("mms"), Qt::CaseInsensitive))
        args << "--network-caching=300";
    if (m_config.pcm)
        args << "--aout=amem"; // no sound device is probed for a captured player
    else if (!m_config.audioOutput.isEmpty())
        args << "--aout=" + m_config.audioOutput.toUtf8();
    for (const QString& a : m_config.extraArgs)
        args << a.toUtf8();

    auto ctx = std::make_shared<CallbackContext>();
    ctx->owner = this;
    ctx->pcm = m_config.pcm;
    ctx->volume = m_volume;
    ctx->muted = m_muted;
    m_ctx = ctx;
    setState(State::Connecting);
    {
        std::lock_guard lock(g_teardownMutex);
        ++g_pendingTeardowns;
    }
    try {
        Launcher::instance().launch([ctx, args, address = m_address.toUtf8()] {
            CallbackContext::run(ctx, args, address);
        });
    } catch (const std::system_error& e) {
        qCWarning(lcPlayer, "cannot start the engine launcher: %s", e.what());
        {
            std::lock_guard lock(g_teardownMutex);
            --g_pendingTeardowns;
        }
        QMetaObject::invokeMethod(
            this, [this] { fail(Failure::CannotOpen); }, Qt::QueuedConnection);
    }
}

void PlayerSession::setPaused(bool paused)
{
    if (m_ctx)
        m_ctx->command([paused](CallbackContext& c) {
            libvlc_media_player_set_pause(c.player, paused ? 1 : 0);
        });
}

void PlayerSession::setVolume(int volume)
{
    m_volume = std::clamp(volume, 0, 100);
    if (m_ctx) {
        m_ctx->volume = m_volume;
        m_ctx->markDirty(false, true);
    }
}

void PlayerSession::setMuted(bool muted)
{
    m_muted = muted;
    if (m_ctx) {
        m_ctx->muted = muted;
        m_ctx->markDirty(false, true);
    }
}

void PlayerSession::setPosition(double position)
{
    if (m_ctx && seekable()) {
        const float p = float(std::clamp(position, 0.0, 1.0));
        m_ctx->command([p](CallbackContext& c) { libvlc_media_player_set_position(c.player, p); });
    }
}

void PlayerSession::silence()
{
    if (m_ctx) {
        m_ctx->muted = true;
        m_ctx->markDirty(false, true);
    }
}

void PlayerSession::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void PlayerSession::fail(Failure reason)
{
    if (m_state == State::Failed)
        return;
    m_reason = reason;
    qCDebug(lcPlayer) << "attempt failed:" << failureName(reason);
    releaseEngine();
    setState(State::Failed);
    Q_EMIT failed(reason);
}

void PlayerSession::onEngineEvent(int type, double value, const QString& text)
{
    if (m_state == State::Failed || !m_ctx)
        return;
    switch (type) {
    case EvReady:
        m_rate = value;
        m_engineAddress = text;
        break;
    case EvTitle:
        if (text != m_title) {
            m_title = text;
            Q_EMIT titleChanged(text);
        }
        break;
    case libvlc_MediaPlayerPausableChanged:
        m_canPause = value != 0;
        break;
    case EvSetupFailed:
        fail(Failure::CannotOpen);
        break;
    case libvlc_MediaPlayerOpening:
        setState(State::Connecting);
        break;
    case libvlc_MediaPlayerBuffering: {
        const int pct = std::clamp(int(value), 0, 100);
        if (pct != m_buffer) {
            m_buffer = pct;
            Q_EMIT bufferChanged(pct);
        }
        if (m_state == State::Paused)
            break;
        if (m_playingSeen && pct >= 100) {
            setState(State::Playing);
            if (!m_startedSent) {
                m_startedSent = true;
                Q_EMIT started();
            }
        } else if (pct > 0 && pct < 100) {
            setState(State::Buffering);
        }
        break;
    }
    case libvlc_MediaPlayerPlaying:
        m_playingSeen = true;
        if (m_buffer >= 100) {
            setState(State::Playing);
            if (!m_startedSent) {
                m_startedSent = true;
                Q_EMIT started();
            }
        } else {
            setState(State::Buffering);
        }
        if (m_audioTracks == 0)
            m_noAudio.start();
        break;
    case libvlc_MediaPlayerPaused:
        setState(State::Paused);
        break;
    case libvlc_MediaPlayerStopped:
        // Also follows an error; the failure is what counts then.
        if (m_state != State::Failed)
            setState(State::Stopped);
        break;
    case libvlc_MediaPlayerEndReached:
        if (m_audioTracks == 0) {
            fail(Failure::NotAudio);
        } else {
            releaseEngine();
            setState(State::Stopped);
            Q_EMIT ended();
        }
        break;
    case libvlc_MediaPlayerEncounteredError: {
        Failure r = Failure(m_ctx->logReason.load());
        if (r == Failure::None)
            r = Failure::CannotOpen;
        fail(r);
        break;
    }
    case libvlc_MediaPlayerPositionChanged:
        m_position = value;
        Q_EMIT positionChanged(value);
        break;
    case libvlc_MediaPlayerSeekableChanged: {
        const bool was = seekable();
        m_seekable = value != 0;
        if (was != seekable())
            Q_EMIT seekableChanged(seekable());
        break;
    }
    case libvlc_MediaPlayerLengthChanged: {
        const bool was = seekable();
        m_length = int64_t(value);
        if (was != seekable())
            Q_EMIT seekableChanged(seekable());
        break;
    }
    case libvlc_MediaPlayerESAdded:
        if (int(value) == libvlc_track_audio) {
            ++m_audioTracks;
            m_noAudio.stop();
        }
        break;
    case EvNoAudioCheck:
        if (m_audioTracks == 0 && (m_state == State::Buffering || m_state == State::Playing))
            fail(Failure::NotAudio);
        break;
    default:
        break;
    }
}

bool PlayerSession::waitForTeardown(int timeoutMs)
{
    std::unique_lock lock(g_teardownMutex);
    return g_teardownDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [] { return g_pendingTeardowns == 0; });
}

int PlayerSession::pendingTeardowns()
{
    std::lock_guard lock(g_teardownMutex);
    return g_pendingTeardowns;
}

} // namespace tavirel::player
