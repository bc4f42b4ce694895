#include "player/engine/vlclog.h"

#include <initializer_list>

namespace tavirel::player {

namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles)
{
    for (std::string_view n : needles)
        if (text.find(n) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

Failure classifyVlcLog(std::string_view object, std::string_view message)
{
    // Only the input side says why a stream failed; the audio output has connection
    // troubles of its own (no sound server, say) that are not the stream's.
    if (object.substr(0, 5) == "audio")
        return Failure::None;
    // Messages of libVLC 3.0's network core and its HTTP/MMS inputs.
    if (containsAny(message, {"cannot resolve", "Name or service not known", "name resolution",
                              "No address associated"}))
        return Failure::HostNotFound;
    if (containsAny(message, {"Connection refused"}))
        return Failure::ConnectionRefused;
    if (containsAny(message, {"timed out", "Timed out"}))
        return Failure::ConnectTimeout;
    if (containsAny(message, {"No route to host", "Network is unreachable"}))
        return Failure::NetworkDown;
    if (containsAny(message, {"HTTP connection failure", "invalid HTTP", "cannot read data"}))
        return Failure::BadResponse;
    if (containsAny(message, {"can't be opened", "unable to open"}))
        return Failure::CannotOpen;
    return Failure::None;
}

int vlcLogRank(Failure reason)
{
    switch (reason) {
    case Failure::None:
        return 0;
    case Failure::CannotOpen:
        return 1;
    case Failure::BadResponse:
        return 2;
    default:
        return 3;
    }
}

Failure moreSpecificVlcReason(Failure kept, Failure next)
{
    return vlcLogRank(next) > vlcLogRank(kept) ? next : kept;
}

} // namespace tavirel::player
