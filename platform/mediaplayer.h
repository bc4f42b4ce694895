#pragma once

#include "ports.h"

#include <QString>
#include <QStringList>
#include <QWidget>

namespace tavirel {

struct MediaPlayerOptions
{
    // libVLC audio output module; empty: libVLC's own choice (the platform's default).
    // Tests pass "amem"/"afile" here, never production code.
    QString audioOutput;
    // Extra libVLC arguments, for tests and benchmarks only.
    QStringList extraArgs;
};

// WindowsMediaPlayer1: the embedded player with its control strip along the bottom edge.
// setUrl() is the one operation the program uses. It returns at once.
class MediaPlayer : public QWidget, public PlayerPort
{
    Q_OBJECT
public:
    explicit MediaPlayer(QWidget* parent = nullptr, MediaPlayerOptions options = {});
    ~MediaPlayer() override;

    void setUrl(const QString& url) override;
    QString url() const { return m_url; }

    // Stops the sound at once; tearing the engine down happens off the UI thread.
    void shutdown();

Q_SIGNALS:
    void urlChanged(const QString& url);

private:
    MediaPlayerOptions m_options;
    QString m_url;
};

} // namespace tavirel
