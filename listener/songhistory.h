#pragma once
// 最近播放: the titles the stations sent in this run, newest first, at most 50. Kept in memory
// only; nothing of it is written anywhere.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

namespace tavirel::listener {

struct HeardSong
{
    QDateTime time;
    QString station; // the station's caption, or the address of one without a name
    QString title;

    friend bool operator==(const HeardSong&, const HeardSong&) = default;
};

class SongHistory : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultCapacity = 50;

    explicit SongHistory(int capacity = DefaultCapacity, QObject* parent = nullptr);

    // A title the station sent. Empty titles, and the title that is already the newest one
    // of the same station (a stream repeats its title every few seconds), are not added.
    void add(const QString& station, const QString& title,
             const QDateTime& time = QDateTime::currentDateTime());
    void clear();

    // Newest first.
    const QList<HeardSong>& songs() const { return m_songs; }
    int capacity() const { return m_capacity; }

    // "23:04:11  station – title": one song as it is shown and copied.
    static QString line(const HeardSong& song);
    // Every song, newest first, one line each.
    QString allText() const;
    // What plays now as Ctrl+C copies it: "station – title", or whichever of the two there
    // is; empty when there is neither.
    static QString nowPlaying(const QString& station, const QString& title);

Q_SIGNALS:
    void changed();

private:
    int m_capacity;
    QList<HeardSong> m_songs;
};

} // namespace tavirel::listener
