#pragma once
// Stream servers on 127.0.0.1 for player tests, and a PCM capture that tells whether a
// tone reaches the audio output. Every server is a child process, stopped and reaped when
// its object goes (or when the test process dies: they end when their stdin closes).

#include "player/playersession.h"
#include "support/ports.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tavirel::test {

// 60 s stereo sine tones made once per test process with ffmpeg, in a temporary folder.
// ext: "mp3", "ogg" or "wma". Empty string when ffmpeg failed.
QString toneFile(const QString& ext, int frequency = 440);

// tests/support/streamserver.py in one of its modes (see there): "stream", "silent",
// "garbage", "page", "file", "proxy", "reset", "trickle", "mmsh", "dns" (UDP). Request targets
// are logged exactly as received.
class ScriptServer : public QObject
{
    Q_OBJECT
public:
    explicit ScriptServer(QObject* parent = nullptr);
    ~ScriptServer() override;

    bool start(const QString& mode, const QStringList& extraArgs = {},
               const QString& host = QStringLiteral("127.0.0.1"), quint16 port = 0);
    void stop();
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:PORT" + pathAndQuery (given raw).
    QString url(const QString& scheme, const QString& pathAndQuery) const;
    // Request targets in arrival order ("GET" requests' path and query as sent; for the
    // "dns" mode, the names asked for).
    QStringList requests();
    // The "mmsh" mode: the stream-switch entries of each play request, as sent.
    QStringList streamSelections();
    // Connections that did not speak HTTP (e.g. MMS over TCP attempts).
    int nonHttpConnections();
    // With --cut-every: when the server cut its listeners off and stopped listening, and
    // when it listened again, in order. On std::chrono::steady_clock, which on Linux is the
    // script's CLOCK_MONOTONIC.
    QList<std::chrono::steady_clock::time_point> cuts();
    QList<std::chrono::steady_clock::time_point> returns();
    bool waitForRequests(int count, int timeoutMs);

private:
    void readOutput();

    QProcess m_proc;
    quint16 m_port = 0;
    QString m_host;
    QStringList m_requests;
    QStringList m_streamSelections;
    int m_nonHttp = 0;
    QList<std::chrono::steady_clock::time_point> m_cuts;
    QList<std::chrono::steady_clock::time_point> m_returns;
    QByteArray m_buffer;
};

// A live MMS-over-HTTP (MMSH) server: VLC's own stream output playing a WMA tone in a loop,
// run as an unprivileged user when we are root. It serves only path(); put a "proxy"
// ScriptServer in front of it to accept (and log) any path. With title bytes, its ASF
// header carries a Content Description object whose title has each of those bytes as one
// UTF-16 unit, as VLC's muxer writes the bytes of the title it is given (and as Windows
// Media encoders on Chinese systems write legacy bytes).
class MmshServer
{
public:
    MmshServer() = default;
    ~MmshServer();
    MmshServer(const MmshServer&) = delete;
    MmshServer& operator=(const MmshServer&) = delete;

    bool start(const QString& wmaFile, const QByteArray& titleBytes = {});
    void stop();
    quint16 port() const { return m_port; }
    QString path() const { return QStringLiteral("/stream"); }
    QString error() const { return m_error; }

private:
    QProcess m_proc;
    quint16 m_port = 0;
    QString m_error;
};

// Captures the player's PCM (through MediaPlayerOptions::pcm) and measures tones in it.
class PcmCapture
{
public:
    PcmCapture();
    std::shared_ptr<player::PcmTap> tap() const { return m_tap; }

    // Frames received so far.
    qint64 frames() const { return m_frames->load(); }
    // Share of the signal's power at `hz` in the last ~0.1 s of the left channel
    // (1.0 for a pure tone), and that window's RMS (16-bit scale).
    double toneShare(double hz) const;
    double rms() const;
    // Waits (running the event loop) until the last window holds a clear tone at `hz`.
    bool waitForTone(double hz, int timeoutMs) const;
    // The last volume/mute the player set on the output; volume < 0 before any.
    float lastVolume() const;
    bool lastMute() const;
    void reset();

private:
    struct Shared
    {
        std::mutex mutex;
        std::vector<int16_t> ring; // left channel, last RingSize samples
        size_t head = 0;
        float volume = -1;
        bool mute = false;
    };
    static constexpr size_t RingSize = 4410;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<std::atomic<qint64>> m_frames;
    std::shared_ptr<player::PcmTap> m_tap;
    std::vector<int16_t> window() const;
};

} // namespace tavirel::test
