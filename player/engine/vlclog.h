#pragma once
// Why a stream could not be opened, as libVLC's log tells it. libVLC ends a failed open with
// a bare error event; the reason is only in the lines its network core and its HTTP and MMS
// inputs log on the way there. The engine hands every warning and error line of an attempt
// to classifyVlcLog() and keeps the most specific answer (moreSpecificVlcReason()).
// Pure functions of the text: no libVLC, no Qt beyond the Failure type.

#include "stream/failure.h"

#include <string_view>

namespace tavirel::player {

// The reason one formatted libVLC 3.0 log line names, or Failure::None. `object` is the
// kind of libVLC object that logged it, as libVLC names it ("stream", "input", "demux",
// "audio output"); `message` is the line after printf formatting.
Failure classifyVlcLog(std::string_view object, std::string_view message);

// How specific a reason is: None < CannotOpen < BadResponse < the rest.
int vlcLogRank(Failure reason);

// What an attempt keeps after one more line: the new reason only if it is more specific.
Failure moreSpecificVlcReason(Failure kept, Failure next);

} // namespace tavirel::player
