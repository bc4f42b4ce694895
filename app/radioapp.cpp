#include "radioapp.h"

#include "core/handlers.h"
#include "listener/keys.h"
#include "listenercommands.h"
#include "mpris/mprisservice.h"
#include "resources/resources.h"
#include "tray/trayminimizer.h"
#include "widgets/webbrowser.h"
#include "windows/aboutwindow.h"
#include "windows/chatroomwindow.h"

#include <QDBusConnection>
#include <QTimer>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavirel {

namespace {

// Hands the pages the heap no longer uses back to the system. The allocator keeps freed
// memory for reuse, and the window's and the page's freed memory would otherwise stay ours
// for the whole time the window sits in the tray.
void giveBackFreeHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

RadioApp::RadioApp(MainWindowConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)),
      m_form2([] { return new AboutWindow(listener::keyLines()); }), m_form3([this] {
          auto* window = new ChatRoomWindow(m_chatRoomAddress);
          window->formLoad();
          window->centreOnScreen();
          return window;
      })
{
    connect(&m_lifetime, &WindowLifetime::lastWindowUnloaded, this, &RadioApp::finished);
}

RadioApp::~RadioApp()
{
    // Whatever is still loaded goes with the program; the secondary windows first, so
    // that nothing of theirs outlives the web engine's owner.
    delete m_form3.window();
    delete m_form2.window();
    delete m_media;
    delete m_tray;
    delete m_form1.data();
}

void RadioApp::start()
{
    m_form1 = new MainWindow(m_config);
    m_lifetime.track(m_form1);
    m_tray = new TrayMinimizer(m_form1, this);
    // The strip's commands in the tray icon's menu, the sleep timer's time left in its tooltip.
    ListenerCommands* listener = m_form1->listenerCommands();
    listener->setRestore([this] { raiseMainWindow(); });
    m_tray->setContextMenu(listener->trayMenu());
    m_tray->setToolTip(listener->trayToolTip());
    connect(listener, &ListenerCommands::trayToolTipChanged, m_tray, &TrayMinimizer::setToolTip);
    // Once the window is hidden, and again once the banner's page has been let go.
    connect(m_tray, &TrayMinimizer::hiddenToTray, this,
            [this] { QTimer::singleShot(0, this, &giveBackFreeHeap); });
    connect(m_form1->banner(), &WebBrowser::pageReleased, this,
            [this] { QTimer::singleShot(0, this, &giveBackFreeHeap); });
    connect(m_form1, &MainWindow::minimizeRequested, this,
            [this] { runHandler("zxh_Click", [this] { zxhClick(); }); });
    connect(m_form1, &MainWindow::aboutRequested, this,
            [this] { runHandler("gywn_Click", [this] { gywnClick(); }); });
    connect(m_form1, &MainWindow::chatRoomRequested, this,
            [this] { runHandler("tavirelchat_Click", [this] { tavirelchatClick(); }); });
    m_form1->formLoad();
    m_form1->show();

    // The media controls stay on the bus for the whole run, whatever Form1 looks like.
    mpris::Hooks hooks;
    hooks.raise = [this] { raiseMainWindow(); };
    hooks.quit = [this] { closeAllWindows(); };
    m_media = new mpris::MprisService(m_form1->mediaCommands(),
                                      {QStringLiteral("Tavirel网络收音机"), desktopAppId(),
                                       mpris::MprisService::installedArtUrl(desktopAppId())},
                                      std::move(hooks), this);
    m_media->start(QDBusConnection::sessionBus());
}

void RadioApp::raiseMainWindow()
{
    if (!m_form1)
        return;
    if (m_tray->isInTray()) {
        m_tray->restore();
        return;
    }
    if (m_form1->isMinimized())
        m_form1->showNormal();
    m_form1->show();
    m_form1->raise();
    m_form1->activateWindow();
}

void RadioApp::closeAllWindows()
{
    // Each goes as its close button would take it; Form1 last, its sound with it. Queued, so
    // that the bus call that asked for it is answered first.
    QTimer::singleShot(0, this, [this] {
        if (QWidget* w = m_form3.window())
            w->close();
        if (QWidget* w = m_form2.window())
            w->close();
        if (m_form1)
            m_form1->close();
    });
}

void RadioApp::zxhClick()
{
    m_tray->minimize();
}

void RadioApp::gywnClick()
{
    bool loaded = false;
    QWidget* window = m_form2.open(&loaded);
    if (loaded)
        m_lifetime.track(window);
}

void RadioApp::tavirelchatClick()
{
    bool loaded = false;
    QWidget* window = m_form3.open(&loaded);
    if (loaded)
        m_lifetime.track(window);
}

} // namespace tavirel
