#include "player/engine/vlcengine.h"

#include "core/logging.h"
#include "player/engine/vlclog.h"
#include "stream/audiopipe.h"

#include <QByteArrayList>
#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>
#include <vlc/vlc.h>

namespace tavirel::player {

namespace {

using Kind = EngineEvent::Kind;

// Teardown bookkeeping shared by all engines of the process.
std::mutex g_teardownMutex;
std::condition_variable g_teardownDone;
int g_pendingTeardowns = 0;

void teardownBegins()
{
    std::lock_guard lock(g_teardownMutex);
    ++g_pendingTeardowns;
}

void teardownEnds()
{
    std::lock_guard lock(g_teardownMutex);
    --g_pendingTeardowns;
    g_teardownDone.notify_all();
}

// One libVLC instance that is never used for playing: it keeps the plugin bank loaded, so
// that each engine's own instance comes up in about a millisecond.
libvlc_instance_t* anchorInstance()
{
    static libvlc_instance_t* anchor = [] {
        const char* args[] = {"--ignore-config", "--no-interact", "--quiet", "--no-video"};
        return libvlc_new(int(std::size(args)), args);
    }();
    return anchor;
}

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

// libVLC reports the position many times a second; the slider needs a few, and only
// changes it can show, of a stream that can seek: a live stream reports the same or a
// meaningless position over and over, and waking the UI thread for each costs more CPU
// than the rest of the program while it plays. Fed from libVLC's event thread.
class PositionThrottle
{
public:
    static constexpr int IntervalMs = 250;
    static constexpr double Resolution = 1.0 / 4000; // a quarter of a step of a 1000-step slider

    void setSeekable(bool seekable) { m_seekable = seekable; }
    void setHasLength(bool hasLength) { m_hasLength = hasLength; }

    // Whether `position` is worth passing on now; if so, it counts as passed on.
    bool pass(double position)
    {
        const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        if (!m_seekable.load() || !m_hasLength.load() || now - m_lastMs.load() < IntervalMs ||
            std::abs(position - m_last.load()) < Resolution)
            return false;
        m_lastMs = now;
        m_last = position;
        return true;
    }

private:
    // What makes a position worth showing: libVLC can seek, and the length is known.
    std::atomic<bool> m_seekable{false};
    std::atomic<bool> m_hasLength{false};
    std::atomic<qint64> m_lastMs{std::numeric_limits<qint64>::min() / 2};
    std::atomic<double> m_last{0}; // as last passed on (the UI starts each attempt at 0)
};

// The libVLC arguments of one attempt.
QByteArrayList engineArgs(const EngineConfig& config, const QString& address)
{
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
    // Not for MMS that libVLC fetches itself (mmst://): its streams make the listener wait
    // out seconds of preroll anyway, and with the smaller cache libVLC's ASF path spends
    // about three times the CPU for as long as it plays. (A stream read by the player and
    // handed over through the audio pipe has libVLC's fixed 300 ms for memory input.)
    if (!address.startsWith(QLatin1String("mms"), Qt::CaseInsensitive))
        args << "--network-caching=300";
    if (config.pcm)
        args << "--aout=amem"; // no sound device is probed for a captured player
    else if (!config.audioOutput.isEmpty())
        args << "--aout=" + config.audioOutput.toUtf8();
    for (const QString& a : config.extraArgs)
        args << a.toUtf8();
    return args;
}

} // namespace

// Shared by an engine's owner side, its engine thread and libVLC's callbacks. Lives until
// the engine thread has released the libVLC objects, so the callbacks may always use it.
//
// Only the engine thread calls libVLC (besides libVLC's own threads): the owner queues
// commands, and libVLC's callbacks only record and post.
struct VlcEngine::Shared
{
    using Command = std::function<void(Shared&)>;

    std::mutex mutex;
    std::condition_variable wake;
    std::weak_ptr<Shared> selfRef; // set once, before any thread but the owner's sees it
    QObject* receiver = nullptr;   // the owner; exists at least until `released`
    bool released = false;         // guarded by mutex; set when the owner lets go
    std::deque<Command> commands;  // guarded by mutex
    bool metaDirty = false;        // guarded by mutex
    bool audioDirty = true;        // guarded by mutex
    EventHandler handler;          // called on the receiver's thread only
    std::atomic<Failure> logReason{Failure::None};
    std::atomic<bool> titleAnnounced{false};
    std::atomic<int> volume{50};
    std::atomic<bool> muted{false};
    std::shared_ptr<PcmTap> pcm;
    std::shared_ptr<AudioPipe> source; // set once, before the engine thread starts
    PositionThrottle position;
    // An audio output said it plays at another volume or mute than the listener's: set
    // both again even though libVLC reads back what we set last.
    std::atomic<bool> audioReportedWrong{false};
    // Engine thread only.
    libvlc_instance_t* instance = nullptr;
    libvlc_media_t* media = nullptr;
    libvlc_media_player_t* player = nullptr;
    QString lastTitle;
    // What libVLC gives as the Title of an input that has none (a name made from the
    // address), for an address it opens itself other than http(s); nothing otherwise.
    std::optional<QString> placeholderTitle;
    int appliedVolume = -1;
    bool appliedMute = false;

    // Any thread: hand the event to the owner's thread, if the owner still wants it.
    void post(EngineEvent ev)
    {
        std::lock_guard lock(mutex);
        if (released)
            return;
        QMetaObject::invokeMethod(
            receiver, [self = selfRef.lock(), ev = std::move(ev)]() mutable { self->deliver(ev); },
            Qt::QueuedConnection);
    }

    // The receiver's thread: the owner may have let go since the event was posted.
    void deliver(EngineEvent& ev)
    {
        {
            std::lock_guard lock(mutex);
            if (released)
                return;
        }
        // libVLC's lines about a failed open may still be coming in when the error event
        // is sent; by now they have had their turn.
        if (ev.kind == Kind::Error)
            ev.failure = logReason.load();
        handler(ev);
    }

    // The owner's thread: run `c` on the engine thread (dropped if the engine never comes up).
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
        Failure current = logReason.load();
        while (moreSpecificVlcReason(current, r) != current &&
               !logReason.compare_exchange_weak(current, r)) {
        }
    }

    // The engine thread of one attempt: sets libVLC up and starts it, serves the owner's
    // commands, and once the owner lets go, stops and releases everything. Setting up
    // (loading an audio output) and stopping (waiting out a DNS lookup) may both take
    // long; none of it touches the UI thread.
    static void run(std::shared_ptr<Shared> shared, QByteArrayList args, QByteArray address)
    {
        const bool ok = shared->setUp(args, address);
        if (!ok)
            shared->post({Kind::SetupFailed});
        shared->serve(ok);
        shared->tearDown();
        shared.reset();
        teardownEnds();
    }

    // Until the owner lets go.
    void serve(bool ok)
    {
        // While the stream comes up, its audio output may be made anew (libVLC makes it
        // when the input starts); keep volume and mute in line with what the user set.
        const auto settleUntil = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            std::deque<Command> todo;
            bool meta = false, audio = false, done = false;
            {
                std::unique_lock lock(mutex);
                const auto due = [&] {
                    return released || !commands.empty() || metaDirty || audioDirty;
                };
                // Rounds every 100 ms only while the stream settles; after that the thread
                // sleeps until there is something to do (a wake-up costs CPU time on every
                // second of a long listen).
                if (std::chrono::steady_clock::now() < settleUntil)
                    wake.wait_for(lock, std::chrono::milliseconds(100), due);
                else
                    wake.wait(lock, due);
                done = released;
                todo.swap(commands);
                meta = std::exchange(metaDirty, false);
                audio = std::exchange(audioDirty, false);
            }
            if (done) {
                // A last mute (the window closing) takes effect before a stop that may
                // take its time.
                if (ok && audio)
                    syncAudio();
                return;
            }
            if (!ok)
                continue;
            for (Command& c : todo)
                c(*this);
            if (meta)
                fetchTitle();
            if (audio || std::chrono::steady_clock::now() < settleUntil)
                syncAudio();
        }
    }

    void tearDown()
    {
        // libVLC's input thread may wait in a read of the source: ended first, the read
        // returns and the stop does not wait for the network.
        if (source)
            source->abort();
        if (player) {
            libvlc_media_player_stop(player); // may wait out a DNS lookup
            libvlc_media_player_release(player);
        }
        if (media)
            libvlc_media_release(media);
        if (instance)
            libvlc_release(instance);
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
        libvlc_log_set(instance, &Shared::onLog, this);
        // The address goes to libVLC exactly as it was put, as UTF-8; a source's bytes go
        // through callbacks, as a stream that cannot seek.
        if (source)
            media =
                libvlc_media_new_callbacks(instance, &Shared::onSourceOpen, &Shared::onSourceRead,
                                           nullptr, &Shared::onSourceClose, this);
        else
            media = libvlc_media_new_location(instance, address.constData());
        if (!media)
            return false;
        const QByteArray scheme = address.left(address.indexOf(':')).trimmed().toLower();
        if (!source && scheme != "http" && scheme != "https") {
            // An ASF header's title (mms://, mmsh://) reaches the media as the demuxer's
            // metadata, which libVLC announces as a change of another kind: told from the
            // placeholder instead.
            char* name = libvlc_media_get_meta(media, libvlc_meta_Title);
            placeholderTitle = QString::fromUtf8(name ? name : "").trimmed();
            libvlc_free(name);
        }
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
            libvlc_event_attach(pem, t, &Shared::onEvent, this);
        libvlc_event_attach(libvlc_media_event_manager(media), libvlc_MediaMetaChanged,
                            &Shared::onEvent, this);
        if (pcm) {
            libvlc_audio_set_callbacks(player, &Shared::onPcm, nullptr, nullptr, nullptr, nullptr,
                                       this);
            libvlc_audio_set_format(player, "S16N", PcmTap::Rate, PcmTap::Channels);
            if (pcm->volume)
                libvlc_audio_set_volume_callback(player, &Shared::onPcmVolume);
        }
        syncAudio();
        // Before play(), so that it reaches the owner ahead of any player event.
        char* mrl = libvlc_media_get_mrl(media);
        post({Kind::Ready, double(libvlc_media_player_get_rate(player)),
              source ? QString::fromUtf8(address) : QString::fromUtf8(mrl)});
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
        if (title.isEmpty() && placeholderTitle) {
            const QString own = meta(libvlc_meta_Title);
            if (own != *placeholderTitle)
                title = own;
        }
        if (title == lastTitle)
            return;
        lastTitle = title;
        post({Kind::TitleChanged, 0, title});
    }

    // libVLC's event thread: record, and pass on what the owner needs, as its own kind.
    static void onEvent(const libvlc_event_t* ev, void* data)
    {
        auto* s = static_cast<Shared*>(data);
        switch (ev->type) {
        case libvlc_MediaPlayerOpening:
            return s->post({Kind::Opening});
        case libvlc_MediaPlayerBuffering:
            return s->post({Kind::Buffering, ev->u.media_player_buffering.new_cache});
        case libvlc_MediaPlayerPlaying:
            // The demuxer's metadata (an ASF header's title) is in by now, and libVLC may
            // not have announced it as a change.
            s->markDirty(true, true);
            return s->post({Kind::Playing});
        case libvlc_MediaPlayerPaused:
            return s->post({Kind::Paused});
        case libvlc_MediaPlayerStopped:
            return s->post({Kind::Stopped});
        case libvlc_MediaPlayerEndReached:
            return s->post({Kind::EndReached});
        case libvlc_MediaPlayerEncounteredError:
            return s->post({Kind::Error});
        case libvlc_MediaPlayerPositionChanged: {
            const double p = ev->u.media_player_position_changed.new_position;
            if (s->position.pass(p))
                s->post({Kind::PositionChanged, p});
            return;
        }
        case libvlc_MediaPlayerSeekableChanged: {
            const int seekable = ev->u.media_player_seekable_changed.new_seekable;
            s->position.setSeekable(seekable != 0);
            return s->post({Kind::SeekableChanged, seekable != 0 ? 1.0 : 0.0});
        }
        case libvlc_MediaPlayerLengthChanged: {
            const libvlc_time_t length = ev->u.media_player_length_changed.new_length;
            s->position.setHasLength(length > 0);
            return s->post({Kind::LengthChanged, double(length)});
        }
        case libvlc_MediaPlayerPausableChanged:
            return s->post({Kind::PausableChanged,
                            ev->u.media_player_pausable_changed.new_pausable != 0 ? 1.0 : 0.0});
        case libvlc_MediaPlayerESAdded:
            s->markDirty(false, true);
            if (ev->u.media_player_es_changed.i_type == libvlc_track_audio)
                s->post({Kind::AudioTrackAdded});
            return;
        case libvlc_MediaPlayerAudioVolume:
            // A fresh audio output (libVLC makes one as the stream's format becomes known)
            // starts at full volume; it must not be heard so.
            if (std::lround(ev->u.media_player_audio_volume.volume * 100) != s->volume.load())
                s->reportAudioWrong();
            return;
        case libvlc_MediaPlayerMuted:
        case libvlc_MediaPlayerUnmuted:
            if ((ev->type == libvlc_MediaPlayerMuted) != s->muted.load())
                s->reportAudioWrong();
            return;
        case libvlc_MediaMetaChanged:
            // Read on the engine thread, never from inside a callback.
            if (ev->u.media_meta_changed.meta_type == libvlc_meta_Title)
                s->titleAnnounced = true;
            s->markDirty(true, false);
            return;
        default:
            return;
        }
    }

    static void onLog(void* data, int level, const libvlc_log_t* log, const char* fmt, va_list args)
    {
        if (level < LIBVLC_WARNING)
            return;
        char line[512];
        std::vsnprintf(line, sizeof line, fmt, args);
        const char* object = nullptr;
        const char* header = nullptr;
        uintptr_t id = 0;
        libvlc_log_get_object(log, &object, &header, &id);
        qCDebug(lcPlayer, "libvlc %s: %s", object ? object : "?", line);
        const Failure r = classifyVlcLog(object ? object : "", line);
        if (r != Failure::None)
            static_cast<Shared*>(data)->noteLogReason(r);
    }

    // libVLC's input thread: the source as a live stream of unknown length.
    static int onSourceOpen(void* data, void** datap, uint64_t* sizep)
    {
        *datap = data;
        *sizep = std::numeric_limits<uint64_t>::max();
        return 0;
    }

    static ssize_t onSourceRead(void* data, unsigned char* buf, size_t len)
    {
        auto* s = static_cast<Shared*>(data);
        const qint64 n =
            s->source->read(reinterpret_cast<char*>(buf), qint64(std::min<size_t>(len, 1 << 20)));
        return ssize_t(n);
    }

    static void onSourceClose(void*) {}

    static void onPcm(void* data, const void* samples, unsigned count, int64_t)
    {
        auto* s = static_cast<Shared*>(data);
        if (s->pcm && s->pcm->samples)
            s->pcm->samples(static_cast<const int16_t*>(samples), count);
    }

    static void onPcmVolume(void* data, float volume, bool mute)
    {
        auto* s = static_cast<Shared*>(data);
        if (std::lround(volume * 100) != s->volume.load() || mute != s->muted.load())
            s->reportAudioWrong();
        if (s->pcm && s->pcm->volume)
            s->pcm->volume(volume, mute);
    }
};

VlcEngine::VlcEngine(const EngineConfig& config, QString address, QObject* receiver,
                     EventHandler handler, std::shared_ptr<AudioPipe> source)
    : m_shared(std::make_shared<Shared>()), m_config(config), m_address(std::move(address))
{
    m_shared->source = std::move(source);
    m_shared->selfRef = m_shared;
    m_shared->receiver = receiver;
    m_shared->handler = std::move(handler);
    m_shared->pcm = m_config.pcm;
}

VlcEngine::~VlcEngine()
{
    if (m_shared->source)
        m_shared->source->abort();
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->released = true;
    }
    m_shared->wake.notify_all();
}

void VlcEngine::start()
{
    if (std::exchange(m_started, true))
        return;
    teardownBegins();
    try {
        Launcher::instance().launch(
            [shared = m_shared, args = engineArgs(m_config, m_address),
             address = m_address.toUtf8()] { Shared::run(shared, args, address); });
    } catch (const std::system_error& e) {
        qCWarning(lcPlayer, "cannot start the engine launcher: %s", e.what());
        teardownEnds();
        m_shared->post({Kind::SetupFailed});
    }
}

void VlcEngine::setPaused(bool paused)
{
    m_shared->command(
        [paused](Shared& s) { libvlc_media_player_set_pause(s.player, paused ? 1 : 0); });
}

void VlcEngine::setPosition(double position)
{
    const float p = float(std::clamp(position, 0.0, 1.0));
    m_shared->command([p](Shared& s) { libvlc_media_player_set_position(s.player, p); });
}

void VlcEngine::setVolume(int volume)
{
    m_shared->volume = std::clamp(volume, 0, 100);
    m_shared->markDirty(false, true);
}

void VlcEngine::setMuted(bool muted)
{
    m_shared->muted = muted;
    m_shared->markDirty(false, true);
}

void VlcEngine::warmUp()
{
    try {
        Launcher::instance();
    } catch (const std::system_error& e) {
        qCWarning(lcPlayer, "cannot start the engine launcher: %s", e.what());
    }
}

bool VlcEngine::waitForTeardown(int timeoutMs)
{
    std::unique_lock lock(g_teardownMutex);
    return g_teardownDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [] { return g_pendingTeardowns == 0; });
}

int VlcEngine::pendingTeardowns()
{
    std::lock_guard lock(g_teardownMutex);
    return g_pendingTeardowns;
}

} // namespace tavirel::player
