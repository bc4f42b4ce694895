#pragma once
// Playlist files as radio stations hand them out: ASX (Windows Media metafiles), the
// "[Reference]" files of Windows Media servers, PLS and M3U. Pure functions of the bytes;
// no I/O, no Qt event loop, safe on any thread.

#include "stream/titletext.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tavirel {

enum class PlaylistFormat
{
    None, // not a playlist: the bytes are a stream, a web page or anything else
    Asx,
    Reference,
    Pls,
    M3u,
};

// One item of a playlist. Its references are alternatives for the same programme, in the
// order the file gives them: the first that plays wins (an ASX ENTRY with several REFs,
// Ref1/Ref2 of a "[Reference]" file).
struct PlaylistEntry
{
    QString title;
    QStringList references; // absolute addresses, each of a scheme we hand to the engine
};

struct PlaylistParse
{
    PlaylistFormat format = PlaylistFormat::None;
    QString title;
    QList<PlaylistEntry> entries; // entries with at least one usable reference, in order
    // References left out: empty, relative with no usable base, or of a scheme that is not
    // a network stream (file:, a drive letter, javascript:, ...). A remote file must never
    // make the engine open a local one.
    int skippedReferences = 0;
    QString encoding; // the text encoding the bytes were read in, for diagnostics

    bool isPlaylist() const { return format != PlaylistFormat::None; }
    // Every reference, entry by entry and reference by reference, duplicates removed.
    QStringList addresses() const;
};

struct DecodedText
{
    QString text;
    QString encoding;
};

// Reads playlist bytes as text. Order of trust: a byte order mark (UTF-8, UTF-16); the
// encoding of an XML declaration; the charset of the Content-Type (except the Western
// defaults servers attach without looking: ISO-8859-1, windows-1252, US-ASCII); strict
// UTF-8; then the legacy encodings of Chinese and Korean systems, GB18030 (which covers
// GB2312 and GBK), Big5-HKSCS and CP949, recognised from the bytes as song titles are
// (readLegacyCjk() in stream/titletext.h) with `region` deciding near ties; GB18030 when
// none of them reads plausibly but it decodes cleanly. A declared encoding that does not
// decode the bytes cleanly falls through to the next candidate, since hand-edited files
// often declare UTF-8 and are saved as GBK. A declared legacy CJK encoding is weighed
// against the other two the same way, the declaration deciding near ties: files copied
// between systems keep a declaration of GB2312 over Big5 bytes and the like.
DecodedText decodePlaylistText(QByteArrayView data, QStringView contentType = {},
                               TitleRegion region = TitleRegion::Unknown);

// True when the first bytes are text rather than a binary stream (MPEG audio, ASF, Ogg,
// AAC ...). Used to decide, from the start of an answer, whether to read on.
bool looksLikeText(QByteArrayView head);

// True when the text is an HTML page (a doctype or an <html>/<head>/<body> tag first).
bool looksLikeHtml(QStringView text);

// Recognises a playlist by its content, whatever the file name or Content-Type says
// (ASX is often served as video/x-ms-asf, text/html or from a .php address). The
// Content-Type and the base address are hints only: an M3U type or a ".m3u" path lets a
// plain list of lines count as M3U. Relative references are resolved against `base`
// (or an ASX BASE element). HTTP Live Streaming lists are not playlists here: the
// engine plays those itself.
// `region`: where the station broadcasts from, the hint for a file in a legacy encoding.
PlaylistParse parsePlaylist(QByteArrayView data, QStringView contentType = {},
                            const QUrl& base = {}, TitleRegion region = TitleRegion::Unknown);

// Turns one reference as written in a playlist into an address for the engine: absolute
// references of a network scheme are returned as written (trimmed); relative ones are
// resolved against `base`. Empty when the reference is unusable.
QString resolvePlaylistReference(QStringView reference, const QUrl& base);

// Schemes the engine is handed from a playlist.
bool isStreamScheme(QStringView scheme);

} // namespace tavirel
