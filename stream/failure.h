#pragma once
// Why a station could not be played, or stopped playing: one vocabulary for every part that
// can find out (the first HTTP request, the playlist resolver, the engine, the watchdog).
// A fault is typed; the words the listener reads are chosen in one place
// (player/status.cpp), so the same fault reads the same whichever part found it.

#include <QMetaType>

namespace tavirel {

enum class Failure
{
    None,
    EmptyAddress,
    // Reaching the server.
    HostNotFound,      // the name does not resolve
    ConnectionRefused, // nothing listens there
    // No answer in time: no connection, or a connection on which the server says nothing.
    // One kind whichever part saw it (the first request, the engine, the watchdog): the
    // listener can do nothing different about either.
    ConnectTimeout,
    NetworkDown,      // no route to the host, network unreachable
    ConnectionClosed, // the server closed or reset the connection before answering
    TlsFailed,        // the secure connection could not be set up
    TlsUnsupported,   // this build cannot make secure connections
    CannotConnect,    // any other socket error
    // The server's answer.
    BadResponse,      // not a response the protocol knows
    HttpStatus,       // an HTTP error status (detail: the status)
    BadRedirect,      // a redirect without a usable target
    TooManyRedirects, // detail: the limit
    RedirectLoop,
    WebPage, // the address opens a web page
    // Playlists.
    PlaylistTooLarge, // detail: the limit in KiB
    PlaylistTooDeep,  // playlists within playlists beyond the limit (detail: the limit)
    PlaylistLoop,     // a playlist that refers to itself
    EmptyPlaylist,    // a playlist without one address in it
    NothingPlayable,  // a playlist without one address worth opening
    // The stream.
    NotAudio,          // the address answers with something that is no audio stream
    CannotOpen,        // the engine could not open it, for no reason it named
    NoSound,           // data came, no sound in time
    EndedWithoutSound, // the stream ended before any sound
    StreamStalled,     // sound stopped coming in the middle of the stream
    StreamLost,        // the stream ended or broke after it played
};

struct Fault
{
    Failure kind = Failure::None;
    int detail = 0; // what the kind says it is, else 0

    explicit operator bool() const { return kind != Failure::None; }
    friend bool operator==(const Fault&, const Fault&) = default;
};

// The enumerator's name, for logs and test output ("ConnectionRefused").
const char* failureName(Failure kind);

} // namespace tavirel

Q_DECLARE_METATYPE(tavirel::Failure)
Q_DECLARE_METATYPE(tavirel::Fault)
