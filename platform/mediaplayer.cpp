/*
 * Stores the options and the current address; setUrl() replaces the address and emits urlChanged
 * with it.
 */
#include "mediaplayer.h"

namespace tavirel {

MediaPlayer::MediaPlayer(QWidget* parent, MediaPlayerOptions options)
    : QWidget(parent), m_options(std::move(options))
{
}

MediaPlayer::~MediaPlayer() = default;

void MediaPlayer::setUrl(const QString& url)
{
    m_url = url;
    Q_EMIT urlChanged(url);
}

void MediaPlayer::shutdown() {}

} // namespace tavirel
