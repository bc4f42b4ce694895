#pragma once
// Reads an MMS-over-HTTP stream (mmsh://, and mms:// asked over HTTP) for the player: the
// describe request for the ASF header, the play request for the loudest audio stream alone
// on a connection of its own, and the answer's chunks made into an ASF stream for libVLC's
// demuxer through an AudioPipe (see stream/asf.h for what is rewritten, and why). The
// header's title comes out decoded by our own text code, and since the reader sees every
// byte, it tells when the bytes stop coming.
//
// A '$E' (the server ended the stream; a live server does so when its source restarts)
// and a new header in the middle of the stream (the server's playlist moved on) end the
// pipe where they come: libVLC plays out what it has and reports the end, and the player
// reconnects to the address that played, as after any end of a live stream.
//
// Threads: as HttpStreamReader (stream/streamreader.h): lives on the network thread; its
// owner only calls create(), start() and release() and hears its signals queued.

#include "stream/asf.h"
#include "stream/failure.h"
#include "stream/streamreader.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>

class QTcpSocket;

namespace tavirel {

class AudioPipe;
class IcyReader;
class MmshBody;

class MmshStreamReader : public QObject
{
    Q_OBJECT
public:
    // mmsh://, mms:// (asked over HTTP) or http:// addresses; port 80 unless given.
    static MmshStreamReader* create(const QUrl& url, const StreamReaderOptions& options,
                                    std::shared_ptr<AudioPipe> pipe);
    static bool handles(const QUrl& url);

    // Any thread. Connects and reads.
    void start();
    // Any thread. Ends the pipe at once, hangs up and deletes the reader on its thread.
    void release();

    ~MmshStreamReader() override;

Q_SIGNALS:
    // The first header is in the pipe; packets follow. `url`: after redirects.
    void streaming(const QString& url);
    void titleChanged(const QString& title);
    void starving(bool starving);
    // The request or the stream failed; the pipe is ended.
    void failed(tavirel::Failure reason, int detail);

private:
    enum class Phase
    {
        Idle,
        Describe, // asking for the header
        Play,     // asking for the stream, then reading it
        Done,
    };

    MmshStreamReader(const QUrl& url, const StreamReaderOptions& options,
                     std::shared_ptr<AudioPipe> pipe);
    void request(Phase phase);
    void connectSocket(const QUrl& url);
    void closeSocket();
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    bool feed(QByteArrayView bytes);
    bool handleHead();
    void onHeader(const QByteArray& bytes, const asf::Header& header);
    void endStream(const char* why);
    void afterFeed();
    void bytesArrived();
    void onQuiet();
    void onRoom();
    void fail(Failure reason, int detail = 0);

    StreamReaderOptions m_options;
    std::shared_ptr<AudioPipe> m_pipe;
    QUrl m_url; // after redirects
    QStringList m_visited;
    QByteArray m_clientGuid;
    QByteArray m_clientId;
    QList<int> m_streams; // declared in the described header
    int m_audioStream = 0;
    QPointer<QTcpSocket> m_socket;
    QPointer<net::SocketConnect> m_connect; // until the connection is up
    std::unique_ptr<IcyReader> m_head;
    std::unique_ptr<MmshBody> m_body;
    Phase m_phase = Phase::Idle;
    bool m_connected = false;
    bool m_headDone = false;  // this answer's head was read and accepted
    bool m_described = false; // the describe answer's header is in: ask to play
    bool m_streaming = false; // the first header went into the pipe
    bool m_eof = false;
    bool m_waitsForRoom = false;
    bool m_starving = false;
    QString m_title;
    QTimer m_headTimer;
    QTimer m_quietTimer;
    std::chrono::steady_clock::time_point m_lastBytes;
    QByteArray m_buffer;
};

} // namespace tavirel
