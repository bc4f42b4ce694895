#pragma once
// WindowsMediaPlayer1: the embedded player's face, a view of a RadioPlayer. The control
// strip (play/pause, stop, position, mute, volume, status line) runs along the bottom
// edge; the area above it is the (unused) video area. Every button calls the player's
// commands, everything shown comes from the player's signals: no playback logic here.

#include <QIcon>
#include <QMargins>
#include <QTimer>
#include <QWidget>

class QLabel;
class QMenu;
class QSlider;
class QToolButton;

namespace tavirel {

class RadioPlayer;

class MediaPlayer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int StripHeight = 62;

    // `player` must outlive the view, or be destroyed with it (a parent of both).
    explicit MediaPlayer(RadioPlayer* player, QWidget* parent = nullptr);
    ~MediaPlayer() override;

    RadioPlayer* player() const { return m_player; }
    QWidget* controlStrip() const { return m_strip; }

    // The part of the widget that is not seen (beyond its window's client area, say): the
    // strip stays clear of it.
    void setStripInsets(QMargins insets);

    // The strip's context menu (right button on the strip, the Menu key or Shift+F10 while a
    // control of the strip has the focus); null: none. Not owned.
    void setStripMenu(QMenu* menu);
    QMenu* stripMenu() const { return m_menu; }
    // Shows the strip's menu at `globalPos`, as a right click there does.
    void popupStripMenu(QPoint globalPos);

    // Shows `text` in the status line instead of the player's status, until the status
    // changes or for NoticeMs: words for something the player was not given (a refused
    // address, say).
    static constexpr int NoticeMs = 6000;
    void showNotice(const QString& text);
    // What the status line shows now.
    QString statusLineText() const;

Q_SIGNALS:
    // The text a screen reader reads for the status line changed (announced once).
    void spokenStatusChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildStrip();   // the controls and their layout
    void bindToPlayer(); // buttons to the player's commands, its signals to the controls
    void showStatus();
    void updateControls();
    void layoutStrip();
    void setLine(const QString& text);
    void updateVolumeName();

    RadioPlayer* m_player;
    QMargins m_insets;

    QWidget* m_strip = nullptr;
    QToolButton* m_playPause = nullptr;
    QToolButton* m_stop = nullptr;
    QSlider* m_position = nullptr;
    QToolButton* m_mute = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QLabel* m_statusLabel = nullptr;
    QMenu* m_menu = nullptr;
    QTimer m_noticeTimer;
    struct
    {
        QIcon play, pause, volume, muted;
    } m_icons;
};

} // namespace tavirel
