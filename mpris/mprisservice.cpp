#include "mpris/mprisservice.h"

#include "core/logging.h"
#include "mpris/adaptors.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace tavirel::mpris {

namespace {

const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The track id of "nothing chosen yet", which the interface reserves for that.
const QString NoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// org.freedesktop.DBus.RequestName: take the name only if nobody has it, never queue for it.
constexpr uint DoNotQueue = 0x4;
constexpr uint PrimaryOwner = 1;
constexpr uint AlreadyOwner = 4;

} // namespace

MprisService::MprisService(MediaCommands* commands, Identity identity, Hooks hooks, QObject* parent)
    : QObject(parent), m_commands(commands), m_player(commands->player()),
      m_identity(std::move(identity)), m_hooks(std::move(hooks))
{
    new RootAdaptor(this);
    new PlayerAdaptor(this);

    // Everything the Player interface shows follows from these; each is announced as it
    // happens (announce() sends only what changed).
    RadioPlayer* p = m_player;
    connect(p, &RadioPlayer::stationChanged, this, &MprisService::onStationChanged);
    connect(p, &RadioPlayer::titleChanged, this, &MprisService::onTitleChanged);
    connect(p, &RadioPlayer::statusChanged, this, &MprisService::announce);
    connect(p, &RadioPlayer::volumeChanged, this, &MprisService::announce);
    connect(p, &RadioPlayer::seekableChanged, this, &MprisService::announce);
    connect(p, &RadioPlayer::seeked, this, [this](double position) {
        Q_EMIT seeked(qint64(std::llround(position * double(m_player->lengthMs()) * 1000.0)));
    });
    m_announced = playerProperties();
}

MprisService::~MprisService()
{
    if (!m_started)
        return;
    m_connection.unregisterObject(QString::fromLatin1(ObjectPath));
    if (!m_busName.isEmpty()) {
        // Let the name go now rather than with the connection: a desktop widget drops us at
        // once. Nothing waits for the answer.
        m_connection.asyncCall(
            QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"))
            << m_busName);
    }
}

bool MprisService::start(const QDBusConnection& connection)
{
    if (m_started)
        return true;
    if (!connection.isConnected()) {
        qCInfo(lcMedia, "no D-Bus session bus: media controls (MPRIS) are off");
        return false;
    }
    m_connection = connection;
    if (!m_connection.registerObject(QString::fromLatin1(ObjectPath), this,
                                     QDBusConnection::ExportAdaptors)) {
        qCWarning(lcMedia) << "cannot put the media controls on the bus:"
                           << m_connection.lastError().message();
        return false;
    }
    m_started = true;
    requestName(QString::fromLatin1(BaseName), false);
    return true;
}

void MprisService::requestName(const QString& name, bool lastTry)
{
    // Asked without waiting: the answer comes back through the event loop.
    const QDBusMessage call =
        QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"))
        << name << DoNotQueue;
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, name, lastTry](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isValid() &&
                    (reply.value() == PrimaryOwner || reply.value() == AlreadyOwner)) {
                    m_busName = name;
                    qCInfo(lcMedia).noquote() << "media controls on the session bus as" << name;
                    Q_EMIT nameAcquired(name);
                } else if (!lastTry && reply.isValid()) {
                    // Another copy of the program has the plain name.
                    requestName(QString::fromLatin1(BaseName) +
                                    QStringLiteral(".instance%1").arg(::getpid()),
                                true);
                } else {
                    qCWarning(lcMedia).noquote()
                        << "the session bus did not give us" << name
                        << (reply.isError() ? reply.error().message() : QString());
                }
            });
}

QString MprisService::installedArtUrl(const QString& appId)
{
    // Installed: <prefix>/bin/tavirel-radio and <prefix>/share/icons/hicolor/256x256/apps/<id>.png.
    // The portable folder: the program at its top, share/ beside it.
    const QString icon =
        QStringLiteral("/icons/hicolor/256x256/apps/") + appId + QStringLiteral(".png");
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& path :
         {QDir::cleanPath(dir + QStringLiteral("/../" TAVIREL_INSTALL_DATADIR) + icon),
          QDir::cleanPath(dir + QStringLiteral("/share") + icon)}) {
        if (QFileInfo(path).isFile())
            return QUrl::fromLocalFile(path).toString();
    }
    return {};
}

QString MprisService::playbackStatus() const
{
    switch (m_player->state()) {
    case RadioPlayer::State::Connecting:
    case RadioPlayer::State::Buffering:
    case RadioPlayer::State::Playing:
    case RadioPlayer::State::Reconnecting:
        // The listener asked for sound and it is coming: the desktop offers Pause, as the
        // strip does.
        return QStringLiteral("Playing");
    case RadioPlayer::State::Paused:
        return QStringLiteral("Paused");
    case RadioPlayer::State::Idle:
    case RadioPlayer::State::Stopped:
    case RadioPlayer::State::Failed:
        break;
    }
    return QStringLiteral("Stopped");
}

QString MprisService::trackId() const
{
    if (m_player->url().isEmpty())
        return NoTrack;
    return QStringLiteral("/example/tavirel/radio/track/%1").arg(m_track);
}

QVariantMap MprisService::metadata() const
{
    QVariantMap m;
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId())));
    const QString url = m_player->url();
    if (url.isEmpty())
        return m;
    // The menu's captions are kept exactly as stored, trailing spaces included; a desktop
    // widget shows them trimmed.
    const QString caption = m_player->station().trimmed();
    if (!m_title.isEmpty()) {
        m.insert(QStringLiteral("xesam:title"), m_title);
        if (!caption.isEmpty())
            m.insert(QStringLiteral("xesam:artist"), QStringList{caption});
    } else {
        // An address opened without a name shows as itself.
        m.insert(QStringLiteral("xesam:title"), caption.isEmpty() ? url : caption);
    }
    m.insert(QStringLiteral("xesam:url"), url);
    if (!m_identity.artUrl.isEmpty())
        m.insert(QStringLiteral("mpris:artUrl"), m_identity.artUrl);
    if (const qint64 length = m_player->lengthMs(); length > 0)
        m.insert(QStringLiteral("mpris:length"), length * 1000);
    return m;
}

double MprisService::volume() const
{
    return m_player->volume() / 100.0;
}

void MprisService::setVolume(double volume)
{
    if (std::isnan(volume))
        return;
    // The strip's slider has whole percents; anything below silence is silence.
    m_player->setVolume(int(std::lround(std::clamp(volume, 0.0, 1.0) * 100.0)));
}

bool MprisService::canSeek() const
{
    return m_player->seekable();
}

qint64 MprisService::positionUs() const
{
    if (!canSeek())
        return 0;
    return qint64(std::llround(m_player->position() * double(m_player->lengthMs()) * 1000.0));
}

void MprisService::seekBy(qint64 offsetUs)
{
    if (!canSeek())
        return;
    const double lengthUs = double(m_player->lengthMs()) * 1000.0;
    const double target = double(positionUs()) + double(offsetUs);
    // Past the end is the next track, for a player with tracks; a stream has nothing after
    // its end, so it goes there.
    m_player->seek(std::clamp(target / lengthUs, 0.0, 1.0));
}

void MprisService::setPosition(const QString& trackId, qint64 positionUs)
{
    // A position for a track that no longer plays, or outside the stream, is ignored.
    if (!canSeek() || trackId != this->trackId() || positionUs < 0)
        return;
    const double lengthUs = double(m_player->lengthMs()) * 1000.0;
    if (double(positionUs) > lengthUs)
        return;
    m_player->seek(double(positionUs) / lengthUs);
}

void MprisService::refuseCall(QDBusError::ErrorType type, const QString& message)
{
    if (calledFromDBus())
        sendErrorReply(type, message);
}

bool MprisService::openUri(const QString& uri)
{
    return m_commands->open(uri);
}

void MprisService::onStationChanged(const QString&, const QString&)
{
    // The old stream's title must not show under the new station; the new stream's own
    // title arrives later, through titleChanged().
    m_title.clear();
    ++m_track;
    announce();
}

void MprisService::onTitleChanged(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    ++m_track;
    announce();
}

QVariantMap MprisService::playerProperties() const
{
    return {{QStringLiteral("PlaybackStatus"), playbackStatus()},
            {QStringLiteral("Metadata"), metadata()},
            {QStringLiteral("Volume"), volume()},
            {QStringLiteral("CanGoNext"), m_commands->canGoNext()},
            {QStringLiteral("CanGoPrevious"), m_commands->canGoPrevious()},
            {QStringLiteral("CanPlay"), m_commands->canPlay()},
            {QStringLiteral("CanPause"), m_commands->canPause()},
            {QStringLiteral("CanSeek"), canSeek()}};
}

void MprisService::announce()
{
    const QVariantMap now = playerProperties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (m_announced.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    m_announced = now;
    if (changed.isEmpty() || !m_started)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(ObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << PlayerInterface << changed << QStringList();
    m_connection.send(signal);
}

} // namespace tavirel::mpris
