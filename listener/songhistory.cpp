/*
 * Keeps the heard titles in a list with the newest at the front, trimmed from the back to the
 * capacity. changed() is emitted only when the list actually changes. The static helpers format
 * one song or the now-playing text, collapsing whitespace first.
 */
#include "listener/songhistory.h"

#include <QStringList>
#include <algorithm>

namespace tavirel::listener {

namespace {
const QString Dash = QStringLiteral(" – ");
}

// A capacity below 1 becomes 1, so add() always keeps the newest title.
SongHistory::SongHistory(int capacity, QObject* parent)
    : QObject(parent), m_capacity(std::max(1, capacity))
{
}

void SongHistory::add(const QString& station, const QString& title, const QDateTime& time)
{
    const QString t = title.simplified();
    if (t.isEmpty())
        return;
    const QString s = station.simplified();
    // Only the newest entry is compared, so a title that comes back after another one is added
    // again.
    if (!m_songs.isEmpty() && m_songs.first().title == t && m_songs.first().station == s)
        return;
    m_songs.prepend({time, s, t});
    while (m_songs.size() > m_capacity)
        m_songs.removeLast();
    Q_EMIT changed();
}

void SongHistory::clear()
{
    if (m_songs.isEmpty())
        return;
    m_songs.clear();
    Q_EMIT changed();
}

QString SongHistory::line(const HeardSong& song)
{
    return song.time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") +
           nowPlaying(song.station, song.title);
}

QString SongHistory::allText() const
{
    QStringList lines;
    lines.reserve(m_songs.size());
    for (const HeardSong& song : m_songs)
        lines << line(song);
    return lines.join(QLatin1Char('\n'));
}

QString SongHistory::nowPlaying(const QString& station, const QString& title)
{
    const QString s = station.simplified();
    const QString t = title.simplified();
    if (s.isEmpty())
        return t;
    if (t.isEmpty())
        return s;
    return s + Dash + t;
}

} // namespace tavirel::listener
