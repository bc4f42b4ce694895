#include "widgets/mediaplayer.h"

#include "core/logging.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavirel {

using player::PlayerSession;
using player::State;

namespace {

constexpr int PositionSteps = 1000;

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

MediaPlayer::MediaPlayer(QWidget* parent, MediaPlayerOptions options)
    : QWidget(parent), m_options(std::move(options))
{
    qRegisterMetaType<player::State>();
    qRegisterMetaType<Failure>();
    m_engine.audioOutput = m_options.audioOutput;
    m_engine.extraArgs = m_options.extraArgs;
    m_engine.pcm = m_options.pcm;
    PlayerSession::warmUp();

    // No menu of the player's own on a right-click, anywhere on it.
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
    m_strip->setContextMenuPolicy(Qt::PreventContextMenu);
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
    m_volumeSlider->setValue(m_volume);
    m_volumeSlider->setFixedWidth(80);
    m_volumeSlider->setFocusPolicy(Qt::StrongFocus);

    m_statusLabel = new QLabel(m_strip);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setAccessibleName(QStringLiteral("播放状态"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setFixedHeight(14);
    // Long titles are cut at the strip's edge instead of widening it.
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

    for (QWidget* w : m_strip->findChildren<QWidget*>())
        w->setContextMenuPolicy(Qt::PreventContextMenu);

    setTabOrder(m_playPause, m_stop);
    setTabOrder(m_stop, m_position);
    setTabOrder(m_position, m_mute);
    setTabOrder(m_mute, m_volumeSlider);

    connect(m_playPause, &QToolButton::clicked, this, [this] {
        const State s = state();
        if (s == State::Connecting || s == State::Buffering || s == State::Playing)
            pause();
        else
            play();
    });
    connect(m_stop, &QToolButton::clicked, this, [this] {
        Q_EMIT stopRequested();
        stop();
    });
    connect(m_mute, &QToolButton::toggled, this, &MediaPlayer::setMuted);
    connect(m_volumeSlider, &QSlider::valueChanged, this, &MediaPlayer::setVolume);
    connect(m_position, &QSlider::sliderReleased, this, [this] {
        if (m_session)
            m_session->setPosition(double(m_position->value()) / PositionSteps);
    });
    connect(m_position, &QSlider::actionTriggered, this, [this](int action) {
        // Keyboard and page clicks: seek to where the slider goes.
        if (action == QAbstractSlider::SliderMove || !m_session)
            return;
        m_session->setPosition(double(m_position->sliderPosition()) / PositionSteps);
    });

    m_putHandler = [this](const QString& url) { startAttempt(url); };
    updateStatus();
    layoutStrip();
}

MediaPlayer::~MediaPlayer()
{
    // The session hands its engine to a teardown thread; nothing here waits.
    m_session.reset();
}

void MediaPlayer::setUrl(const QString& url)
{
    if (m_shutDown)
        return;
    m_url = url;
    Q_EMIT urlChanged(url);
    m_putHandler(url);
}

void MediaPlayer::setPutHandler(std::function<void(const QString&)> handler)
{
    m_putHandler = handler ? std::move(handler)
                           : std::function<void(const QString&)>(
                                 [this](const QString& url) { startAttempt(url); });
}

PlayerSession* MediaPlayer::startAttempt(const QString& address)
{
    if (m_shutDown)
        return nullptr;
    dropSession(State::Idle);
    const quint64 gen = m_generation;
    auto session = std::make_unique<PlayerSession>(m_engine, address);
    session->setVolume(m_volume);
    session->setMuted(m_muted);
    PlayerSession* s = session.get();
    auto current = [this, gen] { return gen == m_generation; };
    connect(s, &PlayerSession::stateChanged, this, [this, current] {
        if (current())
            updateStatus();
    });
    connect(s, &PlayerSession::bufferChanged, this, [this, current] {
        if (current())
            updateStatus();
    });
    connect(s, &PlayerSession::titleChanged, this, [this, current](const QString& t) {
        if (!current())
            return;
        Q_EMIT titleChanged(t);
        updateStatus();
    });
    connect(s, &PlayerSession::seekableChanged, this, [this, current] {
        if (current())
            updateControls();
    });
    connect(s, &PlayerSession::positionChanged, this, [this, current](double p) {
        if (current() && !m_position->isSliderDown())
            m_position->setValue(int(p * PositionSteps));
    });
    m_session = std::move(session);
    Q_EMIT attemptStarted(s);
    s->start();
    updateStatus();
    return s;
}

void MediaPlayer::dropSession(State shownState)
{
    ++m_generation;
    m_idleState = shownState;
    if (m_session) {
        m_session->disconnect(this);
        m_session.reset();
    }
    m_position->setValue(0);
}

State MediaPlayer::state() const
{
    return m_session ? m_session->state() : m_idleState;
}

QString MediaPlayer::title() const
{
    return m_session ? m_session->title() : QString();
}

void MediaPlayer::setVolume(int volume)
{
    volume = std::clamp(volume, 0, 100);
    if (volume == m_volume)
        return;
    m_volume = volume;
    if (m_session)
        m_session->setVolume(volume);
    m_volumeSlider->setValue(volume);
    Q_EMIT volumeChanged(volume);
}

void MediaPlayer::setMuted(bool muted)
{
    if (muted == m_muted)
        return;
    m_muted = muted;
    if (m_session)
        m_session->setMuted(muted);
    m_mute->setChecked(muted);
    updateControls();
    Q_EMIT mutedChanged(muted);
}

void MediaPlayer::play()
{
    if (m_shutDown)
        return;
    if (m_session && m_session->state() == State::Paused) {
        m_session->setPaused(false);
        return;
    }
    if (!m_url.isEmpty())
        m_putHandler(m_url);
}

void MediaPlayer::pause()
{
    if (!m_session)
        return;
    // A live stream cannot hold its place: pausing it is stopping it.
    if (m_session->state() == State::Playing && m_session->canPause())
        m_session->setPaused(true);
    else
        stop();
}

void MediaPlayer::stop()
{
    if (!m_session)
        return;
    dropSession(State::Stopped);
    updateStatus();
}

void MediaPlayer::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_session)
        m_session->silence();
    dropSession(State::Stopped);
    updateStatus();
}

bool MediaPlayer::waitForTeardown(int timeoutMs)
{
    return PlayerSession::waitForTeardown(timeoutMs);
}

void MediaPlayer::setPolicyStatus(const QString& text)
{
    if (text == m_policyStatus)
        return;
    m_policyStatus = text;
    updateStatus();
}

void MediaPlayer::updateStatus()
{
    const State s = state();
    QString text;
    player::Status status{.state = s};
    if (m_session) {
        status.fault = Fault{m_session->failReason()};
        status.bufferPercent = m_session->bufferPercent();
        status.title = m_session->title();
    }
    text = player::statusText(status);
    if (!m_policyStatus.isEmpty())
        text = m_policyStatus;
    updateControls();
    if (s == m_shownState && text == m_status)
        return;
    m_shownState = s;
    m_status = text;
    m_statusLabel->setText(text);
    m_statusLabel->setToolTip(text);
    m_statusLabel->setAccessibleDescription(text);
    qCDebug(lcPlayer) << "status:" << text;
    Q_EMIT statusChanged(s, text);
}

void MediaPlayer::updateControls()
{
    const State s = state();
    const bool running = s == State::Connecting || s == State::Buffering || s == State::Playing;
    m_playPause->setIcon(running ? m_icons.pause : m_icons.play);
    const QString name = running ? QStringLiteral("暂停") : QStringLiteral("播放");
    m_playPause->setAccessibleName(name);
    m_playPause->setToolTip(name);
    m_playPause->setEnabled(!m_shutDown && (running || !m_url.isEmpty()));
    m_stop->setEnabled(!m_shutDown && (m_session != nullptr || !m_policyStatus.isEmpty()));
    const bool seekable = m_session && m_session->seekable();
    m_position->setEnabled(seekable);
    if (!seekable)
        m_position->setValue(0);
    m_mute->setIcon(m_muted ? m_icons.muted : m_icons.volume);
    m_mute->setAccessibleName(m_muted ? QStringLiteral("取消静音") : QStringLiteral("静音"));
}

void MediaPlayer::layoutStrip()
{
    // The strip hugs the bottom; everything above it is the (unused) video area, which the
    // banner covers in Form1.
    const int top = std::max(0, height() - StripHeight - (height() >= 335 ? 2 : 0));
    const int w = std::min(width(), 301);
    m_strip->setGeometry(0, top, w, std::min(StripHeight, height()));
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
