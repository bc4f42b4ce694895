#include "mpris/mediacommands.h"

namespace tavirel {

MediaCommands::MediaCommands(RadioPlayer* player, stations::StationOrder order)
    : m_player(player), m_order(std::move(order))
{
}

bool MediaCommands::canPlay() const
{
    // play() of the player would start the current station over while it runs.
    return !m_player->url().isEmpty() && !m_player->isRunning();
}

bool MediaCommands::canPause() const
{
    // A pause pauses again, or stops what is paused: neither is what Pause asks for.
    return m_player->isRunning();
}

bool MediaCommands::canStop() const
{
    return m_player->isActive();
}

bool MediaCommands::canGoNext() const
{
    return m_order.next(m_player->station(), m_player->url()).has_value();
}

bool MediaCommands::canGoPrevious() const
{
    return m_order.previous(m_player->station(), m_player->url()).has_value();
}

void MediaCommands::play()
{
    if (canPlay())
        m_player->play();
}

void MediaCommands::pause()
{
    if (canPause())
        m_player->pause();
}

void MediaCommands::playPause()
{
    if (canPause())
        m_player->pause();
    else
        play();
}

void MediaCommands::stop()
{
    if (canStop())
        m_player->stop();
}

void MediaCommands::next()
{
    if (const auto s = m_order.next(m_player->station(), m_player->url()))
        m_player->playStation(s->caption, s->address);
}

void MediaCommands::previous()
{
    if (const auto s = m_order.previous(m_player->station(), m_player->url()))
        m_player->playStation(s->caption, s->address);
}

void MediaCommands::open(const QString& address)
{
    if (!address.trimmed().isEmpty())
        m_player->setUrl(address);
}

} // namespace tavirel
