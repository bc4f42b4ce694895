/*
 * A heartbeat timer on the UI thread stamps g_beatNs every 5 ms. watch(), on its own thread, sends
 * SIGUSR2 to the UI thread whenever that stamp is older than the lateness limit, and onSample,
 * running on the UI thread, stores the stamp, the time and a raw backtrace into a fixed array.
 * Samples are symbolised only later, in report(), which groups them per stall and per stack.
 * start() must run on the UI thread, since it records pthread_self() as the thread to interrupt.
 */
#include "stallsampler.h"

#include <QHash>
#include <QMap>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cxxabi.h>
#include <execinfo.h>
#include <functional>
#include <pthread.h>
#include <time.h>

namespace tavirel::test {

namespace {

// At most 8192 samples are kept and later signals are ignored; at one sample per 5 ms that is
// about 41 s of stall.
constexpr int MaxSamples = 8192;
constexpr int Depth = 40;
constexpr int SampleEveryMs = 5;

struct Sample
{
    qint64 at;   // when it was taken
    qint64 beat; // the last heartbeat before it: samples with one beat are one stall
    int frames;
    void* pc[Depth];
};

// Written by the signal handler on the UI thread only; read after stop().
Sample g_samples[MaxSamples];
// Stored with release after each sample, so samples() sees only fully written entries.
std::atomic<int> g_count{0};
std::atomic<qint64> g_beatNs{0};
pthread_t g_uiThread;

qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void onSample(int)
{
    // Only the UI thread writes, so a plain load and a later store are enough to claim a slot;
    // nothing is written once the array is full.
    const int i = g_count.load(std::memory_order_relaxed);
    if (i >= MaxSamples)
        return;
    g_samples[i].beat = g_beatNs.load(std::memory_order_relaxed);
    g_samples[i].at = nowNs();
    g_samples[i].frames = backtrace(g_samples[i].pc, Depth);
    g_count.store(i + 1, std::memory_order_release);
}

// Takes the mangled name between '(' and '+' of a backtrace_symbols line and demangles it; without
// a symbol, the text after the last '/' is kept.
QString symbolName(const char* line)
{
    // "object(mangled+0x1f) [0x...]"
    const QByteArray s(line);
    const qsizetype open = s.indexOf('('), plus = s.indexOf('+', open);
    if (open < 0 || plus <= open + 1) {
        const qsizetype slash = s.lastIndexOf('/');
        return QString::fromLatin1(slash >= 0 ? s.mid(slash + 1) : s);
    }
    const QByteArray mangled = s.mid(open + 1, plus - open - 1);
    int status = -1;
    // __cxa_demangle returns malloc'd memory, hence free; if demangling fails, the mangled text is
    // used.
    char* demangled = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled.constData());
    std::free(demangled);
    // Long template arguments say little here.
    if (name.size() > 140)
        name = name.left(140) + QStringLiteral("…");
    return name;
}

// The innermost `most` frames of a sample, by name.
QStringList frameNames(const Sample& s, int most)
{
    QStringList frames;
    char** names = backtrace_symbols(s.pc, s.frames);
    if (!names)
        return frames;
    // Frames 0 and 1 are the signal handler and the kernel's signal trampoline.
    for (int f = 2; f < s.frames && frames.size() < most; ++f)
        frames << symbolName(names[f]);
    std::free(names);
    return frames;
}

} // namespace

// Milliseconds become nanoseconds here: 20 gives 20000000.
StallSampler::StallSampler(int lateMs, QObject* parent)
    : QObject(parent), m_lateNs(lateMs * 1000000)
{
    m_heartbeat.setInterval(SampleEveryMs);
    m_heartbeat.setTimerType(Qt::PreciseTimer);
    connect(&m_heartbeat, &QTimer::timeout, this,
            [] { g_beatNs.store(nowNs(), std::memory_order_relaxed); });
}

StallSampler::~StallSampler()
{
    stop();
}

void StallSampler::start()
{
    if (m_running)
        return;
    void* warm[4];
    backtrace(warm, 4); // loads the unwinder now, not inside the signal handler
    struct sigaction sa = {};
    sa.sa_handler = onSample;
    // SA_RESTART lets system calls cut short by a sample resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, nullptr);
    g_uiThread = pthread_self();
    g_count = 0;
    // A fresh beat keeps the watcher from seeing an old stamp and sampling at once.
    g_beatNs = nowNs();
    m_heartbeat.start();
    m_running = true;
    m_watcher = std::thread([this] { watch(); });
}

void StallSampler::stop()
{
    if (!m_running)
        return;
    m_running = false;
    // Joining first means no signal is sent once stop() returns.
    m_watcher.join();
    m_heartbeat.stop();
}

void StallSampler::watch()
{
    while (m_running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(SampleEveryMs));
        // While the stall lasts the beat stays unchanged, so a signal goes out every 5 ms and each
        // sample carries the same beat.
        if (nowNs() - g_beatNs.load(std::memory_order_relaxed) > m_lateNs)
            pthread_kill(g_uiThread, SIGUSR2);
    }
}

int StallSampler::samples() const
{
    return g_count.load(std::memory_order_acquire);
}

QString StallSampler::report(int groups) const
{
    const int n = samples();
    QHash<QString, int> counts;
    // Samples whose innermost 14 frames are identical form one group.
    for (int i = 0; i < n; ++i) {
        ++counts[frameNames(g_samples[i], 14).join(QStringLiteral("\n    "))];
    }
    // The longest stalls one by one: how late, and where each sample found the thread.
    QMap<qint64, QList<int>> stalls;
    // Samples sharing a beat belong to one stall; its last sample's time minus the beat is how
    // late the loop was at least: a beat at 0 with samples at 25, 30 and 35 ms gives at least 35
    // ms.
    for (int i = 0; i < n; ++i)
        stalls[g_samples[i].beat].append(i);
    QList<std::pair<qint64, qint64>> longest; // lateness, beat
    for (auto it = stalls.cbegin(); it != stalls.cend(); ++it)
        longest.append({g_samples[it.value().last()].at - it.key(), it.key()});
    // Longest stall first; equal lateness puts the later beat first.
    std::sort(longest.begin(), longest.end(), std::greater<>());
    QString perStall;
    for (int k = 0; k < std::min<int>(groups, int(longest.size())); ++k) {
        perStall += QStringLiteral("stall of at least %1 ms:\n").arg(longest[k].first / 1000000);
        for (int i : stalls.value(longest[k].second)) {
            const Sample& s = g_samples[i];
            QStringList frames = frameNames(s, 4);
            for (QString& f : frames)
                f.truncate(70);
            perStall += QStringLiteral("  +%1 ms  %2\n")
                            .arg((s.at - s.beat) / 1000000)
                            .arg(frames.join(QStringLiteral(" < ")));
        }
    }

    QList<std::pair<int, QString>> sorted;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    QString out = perStall;
    for (int i = 0; i < std::min<int>(groups, int(sorted.size())); ++i)
        out += QStringLiteral("%1 samples (~%2 ms):\n    %3\n")
                   .arg(sorted[i].first)
                   .arg(sorted[i].first * SampleEveryMs)
                   .arg(sorted[i].second);
    return out;
}

} // namespace tavirel::test
