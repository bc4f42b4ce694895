/*
 * Runs one switch storm against a RadioPlayer: a "silent" ScriptServer starts, a warm-up put to a
 * refused port is waited out until the player fails, then each put takes the next cycle entry with
 * its placeholders filled, 25 ms apart, while a UiGapMeter watches the event loop. A failed server
 * start or warm-up returns early with every figure zero.
 */
#include "switchstorm.h"

#include "player/radioplayer.h"
#include "support/ports.h"
#include "support/streamservers.h"

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>

namespace tavirel::test {

QString SwitchStormResult::summary() const
{
    return QStringLiteral("worst put %1 ms, worst event-loop gap %2 ms (%3 ms less waiting for a "
                          "CPU)")
        .arg(worstPut)
        .arg(worstGap)
        .arg(worstOwnGap);
}

SwitchStormResult runSwitchStorm(RadioPlayer& player, const SwitchStorm& storm)
{
    SwitchStormResult result;
    ScriptServer silent;
    if (!silent.start(QStringLiteral("silent")))
        return result;
    const quint16 refused = refusedPort();
    player.setUrl(QStringLiteral("http://127.0.0.1:%1/first").arg(refusedPort()));
    result.warmedUp =
        QTest::qWaitFor([&] { return player.state() == player::State::Failed; }, 5000);
    if (!result.warmedUp)
        return result;

    UiGapMeter gaps;
    gaps.start();
    for (int i = 0; i < storm.puts; ++i) {
        QString url = storm.cycle.at(i % storm.cycle.size());
        url.replace(QStringLiteral("{silent}"), QString::number(silent.port()))
            .replace(QStringLiteral("{refused}"), QString::number(refused))
            .replace(QStringLiteral("{i}"), QString::number(i));
        QElapsedTimer put;
        put.start();
        player.setUrl(url);
        result.worstPut = std::max(result.worstPut, put.elapsed());
        // Runs the event loop between puts, so the meter's timer and the player's queued work get
        // their turn.
        QTest::qWait(25);
    }
    // The last put plays on; the UI goes on too.
    QTest::qWait(1000);
    gaps.stop();
    result.worstGap = gaps.worstGap();
    result.worstOwnGap = gaps.worstOwnGap();
    result.runQueueKnown = gaps.runQueueKnown();
    result.silentRequests = int(silent.requests().size());
    return result;
}

} // namespace tavirel::test
