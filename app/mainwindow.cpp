#include "mainwindow.h"

#include "addresses.h"
#include "core/handlers.h"
#include "listenercommands.h"
#include "stations/menubar.h"
#include "widgets/mediaplayer.h"
#include "widgets/webbrowser.h"

#include <QCloseEvent>
#include <QIcon>
#include <QLayout>
#include <QMenuBar>
#include <QShortcut>

namespace tavirel {

namespace {

QString bannerFallbackHtml()
{
    // The window's own colours, so that a missing banner looks like part of the window.
    return QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
        "<body style=\"margin:0;background:#0000ff;color:#ffffff;font:12px sans-serif;"
        "display:flex;align-items:center;justify-content:center;height:100vh\">"
        "<div>Tavirel网络收音机</div></body></html>");
}

} // namespace

MainWindow::MainWindow(MainWindowConfig config)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                               Qt::MSWindowsFixedSizeDialogHint),
      m_config(std::move(config))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tavirel网络收音机1.0 迷你免安装版"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/tavirel.ico")));
    setAttribute(Qt::WA_DeleteOnClose);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("Form1Client"));
    m_client->setFixedSize(ClientWidth, ClientHeight);
    m_client->setAutoFillBackground(true);
    QPalette pal = m_client->palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 255));
    m_client->setPalette(pal);
    setCentralWidget(m_client);

    m_player = new RadioPlayer(m_config.player, this);
    m_player->setObjectName(QStringLiteral("player"));
    m_playerView = new MediaPlayer(m_player, m_client);
    m_playerView->setObjectName(QStringLiteral("WindowsMediaPlayer1"));
    m_playerView->setGeometry(PlayerRect);
    // The player reaches 1 px beyond the client area on the right and 2 px below it.
    m_playerView->setStripInsets(
        QMargins(0, 0, PlayerRect.width() - ClientWidth, PlayerRect.height() - ClientHeight));

    WebViewSettings browserSettings;
    browserSettings.background = QColor(0, 0, 255);
    browserSettings.fallbackHtml = bannerFallbackHtml();
    m_browser = new WebBrowser(m_client, browserSettings);
    m_browser->setObjectName(QStringLiteral("WebBrowser1"));
    // Nobody sees the banner while Form1 sits in the tray: its page is let go meanwhile.
    m_browser->setReleaseWhenHidden(true);
    m_browser->setGeometry(BrowserRect);
    m_browser->raise();
    QWidget::setTabOrder(m_playerView, m_browser);

    const stations::Catalogue& catalogue =
        m_config.catalogue ? *m_config.catalogue : stations::Catalogue::builtIn();
    stations::MenuCommands commands;
    commands.about = [this] { Q_EMIT aboutRequested(); };
    commands.chatRoom = [this] { Q_EMIT chatRoomRequested(); };
    commands.minimize = [this] { Q_EMIT minimizeRequested(); };
    stations::buildMenuBar(menuBar(), catalogue, *m_player, commands);

    // The keyboard's media keys, while Form1 has the focus (the desktop hands them to the
    // session bus service otherwise): the same commands as the desktop's media widgets.
    m_commands = std::make_unique<MediaCommands>(m_player, stations::StationOrder(catalogue));
    MediaCommands* media = m_commands.get();
    const std::pair<Qt::Key, void (MediaCommands::*)()> mediaKeys[] = {
        {Qt::Key_MediaPlay, &MediaCommands::play},
        {Qt::Key_MediaTogglePlayPause, &MediaCommands::playPause},
        {Qt::Key_MediaPause, &MediaCommands::pause},
        {Qt::Key_MediaStop, &MediaCommands::stop},
        {Qt::Key_MediaNext, &MediaCommands::next},
        {Qt::Key_MediaPrevious, &MediaCommands::previous}};
    for (const auto& [key, command] : mediaKeys) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this,
                [media, command = command] { (media->*command)(); });
    }

    // The strip's and the tray's menus, and the keys of their commands.
    m_listener = new ListenerCommands(media, m_playerView, this, m_config.sleepClock);

    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

MainWindow::~MainWindow() = default;

void MainWindow::formLoad()
{
    runHandler("Form_Load", [this] {
        m_browser->navigate(m_config.advertisementAddress.isEmpty()
                                ? advertisementAddress()
                                : m_config.advertisementAddress);
    });
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Unloading Form1: the sound stops now; the engine is torn down off the UI thread.
    m_player->shutdown();
    event->accept();
}

} // namespace tavirel
