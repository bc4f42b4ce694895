#pragma once
// The parts of the ASF container (the format of Windows Media streams) that a reader of an
// MMS-over-HTTP stream needs before it hands the bytes to the player's demuxer: what the
// header declares (packet size, preroll, streams and their bitrates, title and author),
// and the few rewrites that make a live stream start at once:
//
// - libVLC's ASF demuxer holds back its clock until it has read the header's preroll
//   (typically 2 s) worth of packets by their send times, and takes a payload's
//   presentation time minus the preroll as its time. Servers that stamp packets with a
//   send time equal to the presentation time (VLC's own MMSH output does) thereby have
//   every payload 2 s late against the clock, and the first 2 s of sound are dropped as
//   "too late"; servers that send ahead by the preroll have the listener wait it out.
//   With the preroll set to 0 and each packet's send time set to the presentation time of
//   its first payload, the clock starts with the first packet and nothing is late.
// - Only the chosen audio stream stays declared: the demuxer picks its audio track on its
//   own, and a header with two audio streams of which the server sends one could have it
//   pick the silent one.
// - Packets shorter than the header's packet size (servers leave out the padding) are
//   padded with zeros, as the demuxer reads packets of that size.
//
// Pure functions on bytes: no I/O, Qt Core only.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace tavirel::asf {

struct StreamInfo
{
    int number = 0;       // 1..127
    bool audio = false;   // an audio stream (else video, script, ...)
    quint32 bitrate = 0;  // bits per second as declared; 0 when not declared
    qsizetype offset = 0; // of its Stream Properties object in the header bytes
    qsizetype size = 0;   // of that object
};

struct Header
{
    qsizetype headerObjectSize = 0; // the Header object; the Data object's head follows
    quint32 packetSize = 0;         // every data packet's size (min = max for streams)
    quint64 prerollMs = 0;
    qsizetype prerollOffset = -1; // where the preroll field is in the header bytes
    bool broadcast = false;       // a live stream (no length, no seeking)
    QList<StreamInfo> streams;
    QString title; // as stored (UTF-16LE), without the terminating NUL
    QString author;
};

// The Header object's size from its first 24 bytes; nothing while fewer bytes are there
// or when they do not start an ASF header.
std::optional<qsizetype> headerObjectSize(QByteArrayView bytes);

// Reads the Header object at the start of `bytes`; nothing when it is not a readable ASF
// header (wrong GUID, objects running past its end, no File Properties or a packet size
// of 0).
std::optional<Header> parseHeader(QByteArrayView bytes);

// The audio stream with the highest declared bitrate (the first of equals); 0 when the
// header declares no audio stream.
int chooseAudioStream(const Header& header);

// The header bytes (the Header object, and the Data object's head after it when present)
// as the demuxer should see them: preroll 0, and of the streams only `keep` declared.
// Returns the input unchanged when it cannot be parsed.
QByteArray rewriteHeader(QByteArrayView bytes, int keep);

// One data packet made ready for the demuxer, in place: cut or padded with zeros to
// packetSize (its padding length raised to match where the packet has that field and no
// length field), and its send time set to the presentation time of its first payload, but
// never below `lastSendTime`, which is updated. False when the packet cannot be parsed (it
// is left as it came, cut or padded).
bool preparePacket(QByteArray& packet, quint32 packetSize, quint32& lastSendTime,
                   bool& haveLastSendTime);

} // namespace tavirel::asf
