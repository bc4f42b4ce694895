#pragma once

#include "lifetime.h"
#include "mainwindow.h"

#include <QObject>
#include <QPointer>

namespace tavirel {

// The program: Form1, the secondary windows' slots, the tray, and the end rule.
class RadioApp : public QObject
{
    Q_OBJECT
public:
    explicit RadioApp(MainWindowConfig config = {}, QObject* parent = nullptr);
    ~RadioApp() override;

    // Creates Form1 hidden, runs its Form_Load, shows it.
    void start();

    MainWindow* mainWindow() const { return m_form1; }
    WindowLifetime& lifetime() { return m_lifetime; }

Q_SIGNALS:
    // No window of the program is loaded any more: the program should end.
    void finished();

private:
    void zxhClick();
    void gywnClick();
    void tavirelchatClick();

    MainWindowConfig m_config;
    WindowLifetime m_lifetime;
    QPointer<MainWindow> m_form1;
};

} // namespace tavirel
