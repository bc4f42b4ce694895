/*
 * Answers the MPRIS root and player interfaces by forwarding each property read and call to the
 * MprisService or its commands object; the adaptors keep no state beyond the service pointer. The
 * root's CanQuit and CanRaise reflect whether the service's quit and raise hooks are set, and its
 * calls do nothing when a hook is empty. OpenUri filters by scheme first, then lets the service
 * check the address, and answers failures with a D-Bus error through the service.
 */
#include "mpris/adaptors.h"

#include "listener/address.h"
#include "mpris/mprisservice.h"

#include <QUrl>

namespace tavirel::mpris {

// The adaptor is a child of the service, so Qt D-Bus exports these properties on the service's
// object.
RootAdaptor::RootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), m_service(service)
{
}

bool RootAdaptor::canQuit() const
{
    return bool(m_service->hooks().quit);
}

bool RootAdaptor::canRaise() const
{
    return bool(m_service->hooks().raise);
}

QString RootAdaptor::identity() const
{
    return m_service->identity().identity;
}

QString RootAdaptor::desktopEntry() const
{
    return m_service->identity().desktopEntry;
}

// Shares one list with 打开地址…, so OpenUri and the address check accept the same schemes.
QStringList RootAdaptor::supportedUriSchemes()
{
    // The schemes the stream resolver takes (stream/playlist.cpp, isStreamScheme), as
    // 打开地址… takes them.
    return listener::streamSchemes();
}

QStringList RootAdaptor::supportedMimeTypes()
{
    return {// Audio libVLC plays here: MP3, AAC, Ogg Vorbis, WMA in ASF.
            QStringLiteral("audio/mpeg"), QStringLiteral("audio/mp3"), QStringLiteral("audio/aac"),
            QStringLiteral("audio/aacp"), QStringLiteral("audio/x-aac"),
            QStringLiteral("audio/ogg"), QStringLiteral("audio/vorbis"),
            QStringLiteral("application/ogg"), QStringLiteral("audio/x-ms-wma"),
            QStringLiteral("video/x-ms-asf"), QStringLiteral("application/vnd.ms-asf"),
            // Playlists the resolver expands (stream/streamresolver.cpp, stream/playlist.cpp).
            QStringLiteral("audio/x-mpegurl"), QStringLiteral("audio/mpegurl"),
            QStringLiteral("application/x-mpegurl"),
            QStringLiteral("application/vnd.apple.mpegurl"), QStringLiteral("audio/x-scpls"),
            QStringLiteral("video/x-ms-asx"), QStringLiteral("application/x-ms-asx"),
            QStringLiteral("audio/x-ms-wax"), QStringLiteral("video/x-ms-wax"),
            QStringLiteral("video/x-ms-wvx")};
}

void RootAdaptor::Raise()
{
    // An empty hook means CanRaise is false; the call is then ignored rather than failing.
    if (m_service->hooks().raise)
        m_service->hooks().raise();
}

void RootAdaptor::Quit()
{
    if (m_service->hooks().quit)
        m_service->hooks().quit();
}

PlayerAdaptor::PlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service)
{
    // Relays the service's seeked signal as the D-Bus Seeked signal, which Qt D-Bus sends because
    // the adaptor declares it.
    connect(service, &MprisService::seeked, this, &PlayerAdaptor::Seeked);
}

QString PlayerAdaptor::playbackStatus() const
{
    return m_service->playbackStatus();
}

QVariantMap PlayerAdaptor::metadata() const
{
    return m_service->metadata();
}

double PlayerAdaptor::volume() const
{
    return m_service->volume();
}

void PlayerAdaptor::setVolume(double volume)
{
    m_service->setVolume(volume);
}

qlonglong PlayerAdaptor::position() const
{
    // Reported in microseconds, the unit MPRIS uses for Position.
    return m_service->positionUs();
}

bool PlayerAdaptor::canGoNext() const
{
    return m_service->commands()->canGoNext();
}

bool PlayerAdaptor::canGoPrevious() const
{
    return m_service->commands()->canGoPrevious();
}

bool PlayerAdaptor::canPlay() const
{
    return m_service->commands()->canPlay();
}

bool PlayerAdaptor::canPause() const
{
    return m_service->commands()->canPause();
}

bool PlayerAdaptor::canSeek() const
{
    return m_service->canSeek();
}

void PlayerAdaptor::Next()
{
    m_service->commands()->next();
}

void PlayerAdaptor::Previous()
{
    m_service->commands()->previous();
}

void PlayerAdaptor::Pause()
{
    m_service->commands()->pause();
}

void PlayerAdaptor::PlayPause()
{
    m_service->commands()->playPause();
}

void PlayerAdaptor::Stop()
{
    m_service->commands()->stop();
}

void PlayerAdaptor::Play()
{
    m_service->commands()->play();
}

void PlayerAdaptor::Seek(qlonglong Offset)
{
    m_service->seekBy(Offset);
}

void PlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    m_service->setPosition(TrackId.path(), Position);
}

void PlayerAdaptor::OpenUri(const QString& Uri)
{
    const QString scheme = QUrl(Uri).scheme().toLower();
    if (!RootAdaptor::supportedUriSchemes().contains(scheme)) {
        m_service->refuseCall(QDBusError::NotSupported,
                              QStringLiteral("not an address this player opens: ") + Uri);
        return;
    }
    // A supported scheme can still fail the service's own check; that case is InvalidArgs, while a
    // foreign scheme is NotSupported.
    if (!m_service->openUri(Uri))
        m_service->refuseCall(QDBusError::InvalidArgs,
                              QStringLiteral("not a valid address: ") + Uri);
}

} // namespace tavirel::mpris
