#include "widgets/mediaplayer.h"

#include "player/radioplayer.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavirel {

namespace {

constexpr int PositionSteps = 1000;

// The status line: holds the whole text (what screen readers and the tooltip give), and
// draws as much of it as fits, cut with an ellipsis, so that a long title never widens
// the strip or runs off its edge.
class StatusLine : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect r = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
        style()->drawItemText(&p, r, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                              shown, foregroundRole());
    }
};

QToolButton* makeButton(QWidget* parent, const char* objectName, const QString& name)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(objectName));
    b->setAccessibleName(name);
    b->setToolTip(name);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setIconSize(QSize(16, 16));
    b->setFixedSize(26, 24);
    return b;
}

} // namespace

MediaPlayer::MediaPlayer(RadioPlayer* player, QWidget* parent) : QWidget(parent), m_player(player)
{
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, &MediaPlayer::showStatus);
    buildStrip();
    bindToPlayer();
    showStatus();
    layoutStrip();
}

MediaPlayer::~MediaPlayer() = default;

void MediaPlayer::buildStrip()
{
    // No menu of the player's own on a right-click above the strip (the video area, under
    // the banner); the strip has the listener's commands.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_icons.play = style()->standardIcon(QStyle::SP_MediaPlay);
    m_icons.pause = style()->standardIcon(QStyle::SP_MediaPause);
    m_icons.volume = style()->standardIcon(QStyle::SP_MediaVolume);
    m_icons.muted = style()->standardIcon(QStyle::SP_MediaVolumeMuted);

    m_strip = new QWidget(this);
    m_strip->setObjectName(QStringLiteral("controlStrip"));
    m_strip->setAccessibleName(QStringLiteral("播放控制"));
    m_strip->setContextMenuPolicy(Qt::CustomContextMenu);
    // The strip's texts are Chinese and its status changes many times a second while a
    // station connects. In a family without Han glyphs (the desktop's default often has
    // none) every new text sends Qt through its list of fallback fonts, glyph by glyph, on
    // the UI thread; a CJK family first holds them all.
    {
        QFont font = m_strip->font();
        font.setFamilies({QStringLiteral("Noto Sans CJK SC"), font.family()});
        m_strip->setFont(font);
    }

    m_position = new QSlider(Qt::Horizontal, m_strip);
    m_position->setObjectName(QStringLiteral("positionSlider"));
    m_position->setAccessibleName(QStringLiteral("播放进度"));
    m_position->setRange(0, PositionSteps);
    m_position->setFocusPolicy(Qt::StrongFocus);
    m_position->setFixedHeight(14);

    m_playPause = makeButton(m_strip, "playPauseButton", QStringLiteral("播放"));
    m_stop = makeButton(m_strip, "stopButton", QStringLiteral("停止"));
    m_stop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    m_mute = makeButton(m_strip, "muteButton", QStringLiteral("静音"));
    m_mute->setCheckable(true);

    m_volumeSlider = new QSlider(Qt::Horizontal, m_strip);
    m_volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
    m_volumeSlider->setAccessibleName(QStringLiteral("音量"));
    m_volumeSlider->setRange(0, 100);
    m_volumeSlider->setSingleStep(5);
    m_volumeSlider->setPageStep(10);
    m_volumeSlider->setFixedWidth(80);
    m_volumeSlider->setFocusPolicy(Qt::StrongFocus);

    m_statusLabel = new StatusLine(m_strip);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // What a screen reader reads is the status itself (set with each change, which
    // announces it); what the line is, is its description.
    m_statusLabel->setAccessibleDescription(QStringLiteral("播放状态"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setFixedHeight(14);
    // Long titles are cut at the strip's edge (with an ellipsis) instead of widening it.
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QFont small = m_statusLabel->font();
    small.setPointSizeF(small.pointSizeF() > 9 ? 9 : small.pointSizeF());
    m_statusLabel->setFont(small);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    buttons->addWidget(m_playPause);
    buttons->addWidget(m_stop);
    buttons->addStretch(1);
    buttons->addWidget(m_mute);
    buttons->addWidget(m_volumeSlider);

    auto* rows = new QVBoxLayout(m_strip);
    rows->setContentsMargins(4, 2, 4, 2);
    rows->setSpacing(1);
    rows->addWidget(m_position);
    rows->addLayout(buttons);
    rows->addWidget(m_statusLabel);

    // The strip's menu from anywhere on it: its own background and each control (a right
    // click, or the Menu key on the control that has the focus).
    const auto menuAt = [this](QWidget* w) {
        return [this, w](const QPoint& pos) { popupStripMenu(w->mapToGlobal(pos)); };
    };
    connect(m_strip, &QWidget::customContextMenuRequested, this, menuAt(m_strip));
    for (QWidget* w : m_strip->findChildren<QWidget*>()) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, menuAt(w));
    }

    setTabOrder(m_playPause, m_stop);
    setTabOrder(m_stop, m_position);
    setTabOrder(m_position, m_mute);
    setTabOrder(m_mute, m_volumeSlider);
}

void MediaPlayer::bindToPlayer()
{
    RadioPlayer* p = m_player;
    m_volumeSlider->setValue(p->volume());
    m_mute->setChecked(p->isMuted());
    connect(m_playPause, &QToolButton::clicked, p, &RadioPlayer::playPause);
    connect(m_stop, &QToolButton::clicked, p, &RadioPlayer::stop);
    connect(m_mute, &QToolButton::toggled, p, &RadioPlayer::setMuted);
    connect(m_volumeSlider, &QSlider::valueChanged, p, &RadioPlayer::setVolume);
    connect(m_position, &QSlider::sliderReleased, this,
            [this] { m_player->seek(double(m_position->value()) / PositionSteps); });
    connect(m_position, &QSlider::actionTriggered, this, [this](int action) {
        // Keyboard and page clicks: seek to where the slider goes.
        if (action != QAbstractSlider::SliderMove)
            m_player->seek(double(m_position->sliderPosition()) / PositionSteps);
    });

    connect(p, &RadioPlayer::statusChanged, this, &MediaPlayer::showStatus);
    connect(p, &RadioPlayer::urlChanged, this, &MediaPlayer::updateControls);
    connect(p, &RadioPlayer::seekableChanged, this, &MediaPlayer::updateControls);
    connect(p, &RadioPlayer::positionChanged, this, [this](double position) {
        if (!m_position->isSliderDown())
            m_position->setValue(int(position * PositionSteps));
    });
    connect(p, &RadioPlayer::volumeChanged, m_volumeSlider, &QSlider::setValue);
    connect(m_volumeSlider, &QSlider::valueChanged, this, &MediaPlayer::updateVolumeName);
    updateVolumeName();
    connect(p, &RadioPlayer::mutedChanged, this, [this](bool muted) {
        m_mute->setChecked(muted);
        updateControls();
    });
}

void MediaPlayer::setStripInsets(QMargins insets)
{
    m_insets = insets;
    layoutStrip();
    update();
}

void MediaPlayer::setStripMenu(QMenu* menu)
{
    m_menu = menu;
}

void MediaPlayer::popupStripMenu(QPoint globalPos)
{
    if (m_menu)
        m_menu->popup(globalPos);
}

void MediaPlayer::showNotice(const QString& text)
{
    setLine(text);
    m_noticeTimer.start(NoticeMs);
}

QString MediaPlayer::statusLineText() const
{
    return m_statusLabel->text();
}

void MediaPlayer::showStatus()
{
    m_noticeTimer.stop();
    setLine(m_player->statusText());
    updateControls();
}

void MediaPlayer::setLine(const QString& text)
{
    m_statusLabel->setText(text);
    m_statusLabel->setToolTip(text);
    // A screen reader hears the status once per change of what it says; the buffer's
    // percentage counts up many times a second and would make it talk without end, so the
    // spoken text leaves it out (the line shows it; the tooltip and the text have it).
    const player::Status& st = m_player->status();
    QString spoken = text;
    if (st.state == player::State::Buffering && st.bufferPercent >= 0 &&
        text == m_player->statusText()) {
        player::Status plain = st;
        plain.bufferPercent = -1;
        spoken = player::statusText(plain);
    } else if (st.state == player::State::Reconnecting && text == m_player->statusText()) {
        spoken = QStringLiteral("正在重新连接…");
    }
    if (spoken.isEmpty())
        spoken = QStringLiteral("播放状态"); // nothing to say: what the line is
    if (spoken != m_statusLabel->accessibleName()) {
        // Setting the name announces it (a name-changed event on the line).
        m_statusLabel->setAccessibleName(spoken);
        Q_EMIT spokenStatusChanged(spoken);
    }
}

void MediaPlayer::updateVolumeName()
{
    m_volumeSlider->setAccessibleName(QStringLiteral("音量 %1%").arg(m_volumeSlider->value()));
}

void MediaPlayer::updateControls()
{
    const RadioPlayer* p = m_player;
    const bool running = p->isRunning();
    m_playPause->setIcon(running ? m_icons.pause : m_icons.play);
    const QString name = running ? QStringLiteral("暂停") : QStringLiteral("播放");
    m_playPause->setAccessibleName(name);
    m_playPause->setToolTip(name);
    m_playPause->setEnabled(running || !p->url().isEmpty());
    m_stop->setEnabled(p->isActive());
    const bool seekable = p->seekable();
    m_position->setEnabled(seekable);
    if (!seekable)
        m_position->setValue(0);
    m_mute->setIcon(p->isMuted() ? m_icons.muted : m_icons.volume);
    m_mute->setAccessibleName(p->isMuted() ? QStringLiteral("取消静音") : QStringLiteral("静音"));
}

void MediaPlayer::layoutStrip()
{
    // The strip hugs the bottom of what is seen; everything above it is the (unused) video
    // area, which the banner covers in Form1.
    const QRect seen = rect().marginsRemoved(m_insets);
    const int h = std::min(StripHeight, seen.height());
    m_strip->setGeometry(seen.left(), seen.bottom() + 1 - h, seen.width(), h);
}

void MediaPlayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutStrip();
}

void MediaPlayer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QRect strip = m_strip->geometry();
    QLinearGradient g(strip.topLeft(), strip.bottomLeft());
    // Light, so that the style's dark media icons stand out.
    g.setColorAt(0, QColor(0xe6, 0xec, 0xf4));
    g.setColorAt(1, QColor(0xb9, 0xc6, 0xd8));
    p.fillRect(QRect(0, strip.top(), width(), height() - strip.top()), g);
}

} // namespace tavirel
