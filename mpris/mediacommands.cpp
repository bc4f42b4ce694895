#include "mpris/mediacommands.h"

#include "listener/address.h"

namespace tavirel {

MediaCommands::MediaCommands(RadioPlayer* player, stations::StationOrder order)
    : m_player(player), m_order(std::move(order))
{
}

bool MediaCommands::canPlay() const
{
    // There is a station to play. While it plays, Play leaves it be; clients (playerctl,
    // the desktop's play/pause buttons) still take this to mean that the station is theirs
    // to play and pause, so it stays true then.
    return !m_player->url().isEmpty();
}

bool MediaCommands::canPause() const
{
    // Something plays, is on its way, or is held.
    return m_player->isActive();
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
    // The player's play() would start the current station over while it runs.
    if (canPlay() && !m_player->isRunning())
        m_player->play();
}

void MediaCommands::pause()
{
    // The player's pause() stops what is held: not what Pause asks for.
    if (m_player->isRunning())
        m_player->pause();
}

void MediaCommands::playPause()
{
    if (m_player->isRunning())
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

bool MediaCommands::open(const QString& address)
{
    const listener::AddressCheck check = listener::checkAddress(address);
    if (!check.ok())
        return false;
    m_player->setUrl(check.url.toString());
    return true;
}

} // namespace tavirel
