#include "radioapp.h"

#include "platform/handlers.h"

namespace tavirel {

RadioApp::RadioApp(MainWindowConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config))
{
    connect(&m_lifetime, &WindowLifetime::lastWindowUnloaded, this, &RadioApp::finished);
}

RadioApp::~RadioApp()
{
    delete m_form1.data();
}

void RadioApp::start()
{
    m_form1 = new MainWindow(m_config);
    m_lifetime.track(m_form1);
    connect(m_form1, &MainWindow::minimizeRequested, this,
            [this] { runHandler("zxh_Click", [this] { zxhClick(); }); });
    connect(m_form1, &MainWindow::aboutRequested, this,
            [this] { runHandler("gywn_Click", [this] { gywnClick(); }); });
    connect(m_form1, &MainWindow::chatRoomRequested, this,
            [this] { runHandler("tavirelchat_Click", [this] { tavirelchatClick(); }); });
    m_form1->formLoad();
    m_form1->show();
}

void RadioApp::zxhClick() {}

void RadioApp::gywnClick() {}

void RadioApp::tavirelchatClick() {}

} // namespace tavirel
