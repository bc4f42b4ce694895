/*
 * Turns each Failure enumerator into its own name as a C string, for logs and test output. A value
 * that matches no enumerator yields "?".
 */
#include "stream/failure.h"

namespace tavirel {

const char* failureName(Failure kind)
{
    // The switch has no default, so a compiler warning for unhandled enumerators points at any
    // Failure added without a name here.
    switch (kind) {
    // Each string is spelled exactly like its enumerator, so a logged name can be found in the
    // source by text.
    case Failure::None:
        return "None";
    case Failure::EmptyAddress:
        return "EmptyAddress";
    case Failure::HostNotFound:
        return "HostNotFound";
    case Failure::ConnectionRefused:
        return "ConnectionRefused";
    case Failure::ConnectTimeout:
        return "ConnectTimeout";
    case Failure::NetworkDown:
        return "NetworkDown";
    case Failure::ConnectionClosed:
        return "ConnectionClosed";
    case Failure::TlsFailed:
        return "TlsFailed";
    case Failure::TlsUnsupported:
        return "TlsUnsupported";
    case Failure::CannotConnect:
        return "CannotConnect";
    case Failure::BadResponse:
        return "BadResponse";
    case Failure::HttpStatus:
        return "HttpStatus";
    case Failure::BadRedirect:
        return "BadRedirect";
    case Failure::TooManyRedirects:
        return "TooManyRedirects";
    case Failure::RedirectLoop:
        return "RedirectLoop";
    case Failure::WebPage:
        return "WebPage";
    case Failure::PlaylistTooLarge:
        return "PlaylistTooLarge";
    case Failure::PlaylistTooDeep:
        return "PlaylistTooDeep";
    case Failure::EmptyPlaylist:
        return "EmptyPlaylist";
    case Failure::PlaylistLoop:
        return "PlaylistLoop";
    case Failure::NothingPlayable:
        return "NothingPlayable";
    case Failure::NotAudio:
        return "NotAudio";
    case Failure::CannotOpen:
        return "CannotOpen";
    case Failure::NoSound:
        return "NoSound";
    case Failure::EndedWithoutSound:
        return "EndedWithoutSound";
    case Failure::StreamStalled:
        return "StreamStalled";
    case Failure::StreamLost:
        return "StreamLost";
    }
    // Reached only for a value cast into Failure that matches no enumerator, such as Failure(99).
    // The caller still gets a valid string.
    return "?";
}

} // namespace tavirel
