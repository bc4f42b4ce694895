#pragma once
// A PlayerPort that records every address put into it, in order, and the caption of every
// station put by name. For checking what our own code asked of the player, never as a
// stand-in for playback.

#include "core/ports.h"

#include <QStringList>

namespace tavirel::test {

class RecordingPlayer : public PlayerPort
{
public:
    void setUrl(const QString& url) override { puts << url; }
    void playStation(const QString& caption, const QString& url) override
    {
        captions << caption;
        setUrl(url);
    }
    QStringList puts;
    QStringList captions;
};

} // namespace tavirel::test
