#include "radioapp.h"

#include "core/handlers.h"
#include "tray/trayminimizer.h"
#include "windows/aboutwindow.h"
#include "windows/chatroomwindow.h"

namespace tavirel {

RadioApp::RadioApp(MainWindowConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_form2([] { return new AboutWindow; }),
      m_form3([this] {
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
    delete m_tray;
    delete m_form1.data();
}

void RadioApp::start()
{
    m_form1 = new MainWindow(m_config);
    m_lifetime.track(m_form1);
    m_tray = new TrayMinimizer(m_form1, this);
    connect(m_form1, &MainWindow::minimizeRequested, this,
            [this] { runHandler("zxh_Click", [this] { zxhClick(); }); });
    connect(m_form1, &MainWindow::aboutRequested, this,
            [this] { runHandler("gywn_Click", [this] { gywnClick(); }); });
    connect(m_form1, &MainWindow::chatRoomRequested, this,
            [this] { runHandler("tavirelchat_Click", [this] { tavirelchatClick(); }); });
    m_form1->formLoad();
    m_form1->show();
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
