#pragma once
// Reads an http(s) radio stream for the player: one GET with "Icy-MetaData: 1", redirects
// followed, the response split by an IcyReader into the audio, which goes into an
// AudioPipe for libVLC, and the metadata blocks, whose StreamTitle is decoded here from the
// raw bytes (libVLC's own HTTP input drops every title that is not UTF-8). Since it sees
// every byte, it also tells when the bytes stop coming.
//
// Threads: a reader lives on the network thread (one for the whole process, with an event
// loop of its own), and so do its host-name lookups (c-ares on that loop, ended with the
// request). Its owner, on any other thread, only calls create(), start() and release(), and
// hears its signals queued.

#include "stream/failure.h"
#include "stream/openedstream.h"
#include "stream/titletext.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>

class QTcpSocket;
class QThread;

namespace tavirel::net {
class SocketConnect;
}

namespace tavirel {

class AudioPipe;
class IcyReader;

struct StreamReaderOptions
{
    // The station's region: the hint for titles in a legacy encoding.
    TitleRegion region = TitleRegion::Unknown;
    // From the request until the answer's head is in (connection, TLS, redirects each).
    std::chrono::milliseconds connectTimeout{10000};
    // No bytes for this long, with room in the pipe: starving(true), until bytes come.
    std::chrono::milliseconds starveAfter{1000};
    // No bytes for this long, with room in the pipe: failed(StreamStalled).
    std::chrono::milliseconds stallTimeout{15000};
    int maxRedirects = 5;
    QByteArray userAgent = QByteArrayLiteral("Tavirel-Radio/1.0");
};

class HttpStreamReader : public QObject
{
    Q_OBJECT
public:
    // A reader for `url` writing into `pipe`, already on the network thread. Nothing
    // happens until start().
    // With `opened`, the stream is read from that answer, already under way (the station
    // is not asked again); `url` is still the address redirects and loops count from.
    static HttpStreamReader* create(const QUrl& url, const StreamReaderOptions& options,
                                    std::shared_ptr<AudioPipe> pipe,
                                    std::shared_ptr<OpenedStream> opened = nullptr);
    // The thread all readers live on; started on first use, never ended.
    static QThread* networkThread();

    // Any thread. Connects and reads.
    void start();
    // Any thread. Ends the pipe at once, hangs up and deletes the reader on its thread.
    // The caller disconnects from its signals first: signals already queued still arrive.
    void release();

    ~HttpStreamReader() override;

Q_SIGNALS:
    // A 2xx answer's body starts: its audio flows into the pipe. `url`: after redirects.
    void streaming(const QString& url, qint64 metaInterval);
    // The answer is a file of known length without metadata (Content-Length, no
    // icy-metaint): no live stream, and one that libVLC can seek in when it fetches it
    // itself. The reader has hung up; nothing follows.
    void fileOfKnownLength();
    // The stream's title as decoded; empty when it sent an empty title or one that could
    // not be read cleanly.
    void titleChanged(const QString& title);
    // No bytes came for starveAfter (true), and came again (false).
    void starving(bool starving);
    // The request or the stream failed; the pipe is ended.
    void failed(tavirel::Failure reason, int detail);

private:
    HttpStreamReader(const QUrl& url, const StreamReaderOptions& options,
                     std::shared_ptr<AudioPipe> pipe, std::shared_ptr<OpenedStream> opened);
    void open(const QUrl& url);
    void adopt();
    void beginAnswer();
    void watch(QTcpSocket* socket, bool connected);
    bool feed(QByteArrayView bytes);
    void closeSocket();
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    bool handleHead();
    void onMetadata(QByteArrayView block);
    void bytesArrived();
    void onQuiet();
    void settleLowWater();
    void onRoom();
    void finishIfDrained();
    void fail(Failure reason, int detail = 0);

    enum class Phase
    {
        Idle,
        Head, // connecting, or waiting for the answer's head
        Body,
        Done,
    };

    StreamReaderOptions m_options;
    std::shared_ptr<AudioPipe> m_pipe;
    std::shared_ptr<OpenedStream> m_opened; // until start() takes it over
    QUrl m_url;
    QStringList m_visited; // addresses asked, for redirect loops
    QPointer<QTcpSocket> m_socket;
    QPointer<net::SocketConnect> m_connect; // until the connection is up
    std::unique_ptr<IcyReader> m_icy;
    Phase m_phase = Phase::Idle;
    bool m_connected = false;
    bool m_eof = false; // the server closed; what it sent may still wait for room
    bool m_waitsForRoom = false;
    bool m_starving = false;
    QString m_title;
    QTimer m_headTimer;
    QTimer m_quietTimer; // starving, then stalled, measured from m_lastBytes
    std::chrono::steady_clock::time_point m_lastBytes;
    QByteArray m_buffer;       // what one read takes off the socket
    QElapsedTimer m_rateClock; // the stream's rate, measured from m_rateFrom bytes on
    qint64 m_rateFrom = 0;
    bool m_lowWaterSet = false;
};

} // namespace tavirel
