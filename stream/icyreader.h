#pragma once
// The response of a SHOUTcast or Icecast server, read from the bytes as they come off the
// socket: the status line and headers, then the body, which with "Icy-MetaData: 1" in the
// request interleaves the audio with metadata blocks. The reader splits the two so that the
// audio can go to the player untouched and the titles can be read here.
//
// Body framing with icy-metaint = N: N audio bytes, one length byte L, L * 16 bytes of
// metadata (StreamTitle='...';... padded with NULs), N audio bytes, and so on. L = 0 is an
// empty block, which servers send whenever the title has not changed.
//
// Not a socket and no event loop: feed() takes whatever arrived, in chunks of any size and
// cut at any byte. Chunked transfer encoding is not supported: a response using it fails
// with Failure::TransferEncoding. Send the request as HTTP/1.0, to which a server cannot
// answer chunked; radio servers do not chunk streams anyway. Redirects are only reported;
// following one is the caller's job.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <functional>

namespace tavirel {

class IcyReader
{
public:
    enum class State
    {
        ReadingHead, // waiting for the end of the status line and headers
        Body,        // head read; every further byte is body
        Failed,      // not a response we can read; further bytes are ignored
    };

    enum class Protocol
    {
        Unknown, // status line not read (yet)
        Icy,     // "ICY 200 OK" of SHOUTcast 1 and servers imitating it
        Http10,
        Http11,
    };

    // Why a response failed. All of them mean the server's response is invalid.
    enum class Failure
    {
        None,
        HeadTooLong,      // no end of headers within the head size limit
        BadStatusLine,    // the first line is not "ICY nnn ..." or "HTTP/1.x nnn ..."
        BadMetaInterval,  // icy-metaint is not a whole number in the range we accept
        TransferEncoding, // a Transfer-Encoding (chunked) other than identity
    };

    // Audio or metadata bytes. The view points into the bytes passed to feed() or into the
    // reader's own buffer and is valid only during the call: copy what is kept. A sink must
    // not call feed() nor destroy the reader.
    using Sink = std::function<void(QByteArrayView)>;

    static constexpr qsizetype kDefaultMaxHeadSize = 16 * 1024;
    // Servers use 8192 to 32768; anything far beyond is a broken header, not a setting.
    static constexpr qint64 kMaxMetaInterval = 1024 * 1024;

    explicit IcyReader(qsizetype maxHeadSize = kDefaultMaxHeadSize);

    // Called with the audio bytes of the body, in order, as soon as they arrive; a body
    // without icy-metaint is audio throughout. Only the body of a 2xx response is delivered:
    // that of an error or a redirect is a page, not audio, and is dropped.
    void setAudioSink(Sink sink) { m_audioSink = std::move(sink); }
    // Called once per complete metadata block of non-zero length, with the whole block as
    // sent (NUL padding included); empty blocks are skipped.
    void setMetadataSink(Sink sink) { m_metadataSink = std::move(sink); }

    void feed(QByteArrayView bytes);

    State state() const { return m_state; }
    Failure failure() const { return m_failure; }

    // Known once the state is Body; after a failure, what had been read before it.
    Protocol protocol() const { return m_protocol; }
    int statusCode() const { return m_statusCode; }
    QByteArray reasonPhrase() const { return m_reasonPhrase; }
    bool isRedirect() const { return m_statusCode >= 300 && m_statusCode < 400; }
    // Headers in the order sent, names and values as sent (values trimmed).
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return m_headers; }
    // The value of the first header with this name, compared without regard to case; empty
    // when there is none.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // Bytes of audio between metadata blocks; 0 when the server sends no metadata.
    qint64 metaInterval() const { return m_metaInterval; }
    // Raw bytes: Chinese stations send their names in GBK as often as in UTF-8.
    QByteArray stationName() const { return header("icy-name"); }
    QByteArray contentType() const { return header("Content-Type"); }
    QByteArray location() const { return header("Location"); }

private:
    enum class BodyPart
    {
        Audio, // m_audioLeft more audio bytes before the next length byte
        LengthByte,
        Metadata, // m_metadataLeft more bytes of the block in m_metadata
    };

    void feedHead(QByteArrayView bytes);
    bool parseHead(QByteArrayView head);
    bool parseStatusLine(QByteArrayView line);
    void feedBody(QByteArrayView bytes);
    void fail(Failure failure);

    qsizetype m_maxHeadSize;
    State m_state = State::ReadingHead;
    Failure m_failure = Failure::None;
    QByteArray m_head;
    qsizetype m_headScanned = 0; // bytes of m_head already searched for the blank line

    Protocol m_protocol = Protocol::Unknown;
    int m_statusCode = 0;
    QByteArray m_reasonPhrase;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_metaInterval = 0;
    bool m_deliverBody = false;

    BodyPart m_part = BodyPart::Audio;
    qint64 m_audioLeft = 0;
    qsizetype m_metadataLeft = 0;
    QByteArray m_metadata;

    Sink m_audioSink;
    Sink m_metadataSink;
};

} // namespace tavirel
