#pragma once
// What the player is doing, as one typed value, and the words the listener reads for it.
// Every status text of the player is made here, from a Status; nothing else in the program
// writes one.

#include "stream/failure.h"

#include <QMetaType>
#include <QString>

namespace tavirel::player {

enum class State
{
    Idle,         // nothing asked for yet
    Connecting,   // fetching the address, or the engine opens it
    Buffering,    // data arrives, the buffer is not full yet
    Playing,      // sound
    Paused,       // held by the listener (streams that can hold their place)
    Reconnecting, // the stream was lost; the next try waits its turn
    Stopped,      // stopped by the listener
    Failed,       // nothing could be played; nothing more is tried
};

// Which try a connection is.
enum class Step
{
    First,       // the station was just chosen
    NextAddress, // the previous address failed; the next of the station's addresses
    Fallback,    // an address of the station's playlist beyond the first
    Reconnect,   // the station played and was lost
};

struct Status
{
    State state = State::Idle;
    Fault fault;             // Failed: why. Reconnecting: why the stream was lost.
    Step step = Step::First; // Connecting
    int candidate = 0;       // Step::Fallback: which of the playlist's addresses (2, 3, ...)
    int bufferPercent = -1;  // Buffering: 0..99, else not known
    int secondsLeft = 0;     // Reconnecting: until the next try
    QString title;           // Playing: the stream's own title, if it sends one
    QString entryTitle;      // Playing: the title the station's playlist gives what plays
    QString station;         // Playing: the station's caption, shown when there is neither

    friend bool operator==(const Status&, const Status&) = default;
};

// The strip's one line for a status ("正在缓冲 37%", "无法播放：服务器拒绝连接", ...).
QString statusText(const Status& status);
// Why, in the listener's words ("服务器拒绝连接"); empty for no fault.
QString failureText(const Fault& fault);

} // namespace tavirel::player

Q_DECLARE_METATYPE(tavirel::player::State)
Q_DECLARE_METATYPE(tavirel::player::Status)
