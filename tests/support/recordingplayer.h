#pragma once
// A PlayerPort that records every address put into it, in order. For checking what our
// own code asked of the player, never as a stand-in for playback.

#include "core/ports.h"

#include <QStringList>

namespace tavirel::test {

class RecordingPlayer : public PlayerPort
{
public:
    void setUrl(const QString& url) override { puts << url; }
    QStringList puts;
};

} // namespace tavirel::test
