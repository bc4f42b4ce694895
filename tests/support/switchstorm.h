#pragma once
// The switch storms of the UI-thread checks: a listener putting address after address into
// the player, 25 ms apart, while the UI thread's event loop is watched. Each storm is a row
// of one table; the tests pick theirs.

#include "support/uigap.h"

#include <QString>
#include <QStringList>

namespace tavirel {
class RadioPlayer;
}

namespace tavirel::test {

struct SwitchStorm
{
    const char* name;
    // The addresses put in turn, the i-th put taking cycle[i % size]. {silent} stands for the
    // port of a server that accepts and never answers, {refused} for a refused port (both
    // made by the storm), {i} for the put's number (no two puts alike).
    QStringList cycle;
    int puts = 200;
};

// Silent servers and refused ports on 127.0.0.1, taking turns.
inline const SwitchStorm LoopbackStorm{"loopback",
                                       {QStringLiteral("http://127.0.0.1:{refused}/refused{i}"),
                                        QStringLiteral("mms://127.0.0.1:{silent}/silent{i}")}};
// Also hosts whose lookup never returns (the private resolver's "stuck" names), over http
// and mms.
inline const SwitchStorm StuckLookupStorm{"stuck lookups",
                                          {QStringLiteral("mms://127.0.0.1:{silent}/silent{i}"),
                                           QStringLiteral("http://127.0.0.1:{refused}/refused{i}"),
                                           QStringLiteral("http://stuck{i}.tavirel.test/fm"),
                                           QStringLiteral("mms://127.0.0.1:{silent}/silent{i}"),
                                           QStringLiteral("http://127.0.0.1:{refused}/refused{i}"),
                                           QStringLiteral("mms://stuck{i}.tavirel.test/fm")}};

struct SwitchStormResult
{
    bool warmedUp = false;  // the silent server started, and the first put, made before
                            // measuring, failed as it should
    int silentRequests = 0; // requests the silent server received
    qint64 worstPut = 0;    // the longest setUrl() call, in ms
    qint64 worstGap = 0;    // the UI thread's longest event-loop gap, in ms
    qint64 worstOwnGap = 0; // the same less its wait for a CPU
    bool runQueueKnown = false;

    // Neither busy nor blocked for longer than StallLimitMs; where the run-queue wait is not
    // known, no gap at all that long.
    bool uiStayedFree() const
    {
        return worstOwnGap <= StallLimitMs && (runQueueKnown || worstGap <= StallLimitMs);
    }
    QString summary() const;
};

// One put to a refused port first, waited out, so that a one-off start-up cost (fonts for
// the status line, the engine's plugins) is not counted as a stall; then the storm's puts,
// then a second for the last put to play on, the UI thread watched throughout.
SwitchStormResult runSwitchStorm(RadioPlayer& player, const SwitchStorm& storm);

} // namespace tavirel::test
