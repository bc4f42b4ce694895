#pragma once
// The player on the session bus, as desktops expect a media player to be there: their media
// widgets, lock screens, media keys and command-line clients find it under
// org.mpris.MediaPlayer2.tavirel_radio (org.mpris.MediaPlayer2.tavirel_radio.instance<pid>
// when a second copy runs), object /org/mpris/MediaPlayer2, and drive it through
// MediaCommands exactly as the media keys do.
//
// What the desktop is told:
//   PlaybackStatus  "Playing" while the listener wants sound: playing, and also connecting,
//                   buffering and reconnecting (the strip shows its pause button then, and
//                   Pause is what ends them); "Paused" for a held stream; "Stopped" before
//                   the first station, after a stop and after a failure.
//   Metadata        the station's caption (trimmed) as the title, or the stream's own title
//                   with the caption as artist while the stream sends one; the address; the
//                   installed icon as art; the length of a stream that can seek. A switch
//                   of station replaces all of it at once; the track id changes with the
//                   station and with the title.
//   Volume          the strip's slider, 0..1.
//   Position        of a stream that can seek; 0 for a live one.
// Every change of a property is announced with PropertiesChanged the moment it happens.
//
// Threads: the UI thread. Nothing here waits on the bus: the name is asked for without
// waiting for the answer, and the bus calls that arrive are answered right away.

#include "mpris/mediacommands.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace tavirel::mpris {

// What the service cannot do itself: the windows are the program's.
struct Hooks
{
    // Brings Form1 back to the screen (out of the tray, if it is there).
    std::function<void()> raise;
    // Closes every window of the program, so that it ends by its usual rule.
    std::function<void()> quit;
};

// Names the desktop shows and looks up for us.
struct Identity
{
    QString identity;     // the player's name as people read it
    QString desktopEntry; // the desktop entry's base name: the application id
    QString artUrl;       // file:// URL of the program's icon, empty when it is not installed
};

class MprisService : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    static constexpr const char* BaseName = "org.mpris.MediaPlayer2.tavirel_radio";
    static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";

    // commands (and its player) must outlive the service.
    MprisService(MediaCommands* commands, Identity identity, Hooks hooks,
                 QObject* parent = nullptr);
    ~MprisService() override;

    // Puts the object on the connection and asks for the bus name; returns at once. False
    // when the connection is not connected (no session bus): the service stays off.
    bool start(const QDBusConnection& connection);
    // The name the bus gave us; empty until it did.
    QString busName() const { return m_busName; }

    // The program's installed icon as a file:// URL, looked for next to the executable as
    // the install puts it (<prefix>/bin and <prefix>/share/icons); empty if it is not there.
    static QString installedArtUrl(const QString& appId);

    // What the two interfaces show (see above).
    QString playbackStatus() const;
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qint64 positionUs() const;
    bool canSeek() const;
    MediaCommands* commands() const { return m_commands; }
    const Identity& identity() const { return m_identity; }
    const Hooks& hooks() const { return m_hooks; }

    // The Player interface's calls that need more than a command.
    void seekBy(qint64 offsetUs);
    void setPosition(const QString& trackId, qint64 positionUs);
    // False when it is not an address the player fetches (nothing changes then).
    bool openUri(const QString& uri);
    // Answers the bus call being handled with an error. Qt keeps the call's context on the
    // object the adaptors belong to (this one), not on the adaptors themselves.
    void refuseCall(QDBusError::ErrorType type, const QString& message);

Q_SIGNALS:
    // The bus gave us `name`.
    void nameAcquired(const QString& name);
    // For the adaptor: the position moved other than by playing on (microseconds).
    void seeked(qint64 positionUs);

private:
    void requestName(const QString& name, bool lastTry);
    void onStationChanged(const QString& caption, const QString& url);
    void onTitleChanged(const QString& title);
    // Compares what the Player interface shows now with what was last announced and
    // announces the difference.
    void announce();
    QVariantMap playerProperties() const;
    QString trackId() const;

    MediaCommands* m_commands;
    RadioPlayer* m_player;
    Identity m_identity;
    Hooks m_hooks;
    QDBusConnection m_connection{QString()};
    bool m_started = false;
    QString m_busName;
    // What the metadata is made of. The title is the one the current station's stream sent:
    // it is cleared the moment a station is put, before the old stream is let go.
    QString m_title;
    quint64 m_track = 0; // counts station puts and title changes
    QVariantMap m_announced;
};

} // namespace tavirel::mpris
