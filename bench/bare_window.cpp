// The reference for Form1's start-up: the same menu bar over a blue 301 x 333 client area,
// no web view, no player engine.
#include "common.h"
#include "core/ports.h"
#include "stations/menubar.h"

#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

namespace {
// Satisfies the menu bar's player parameter without any engine: station entries chosen from the
// menu go nowhere.
class NoPlayer : public tavirel::PlayerPort
{
public:
    void setUrl(const QString&) override {}
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Quitting is left to the expose callback below rather than to closing the window.
    QApplication::setQuitOnLastWindowClosed(false);
    NoPlayer player;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tavirel网络收音机1.0 迷你免安装版"));
    auto* client = new QWidget;
    client->setFixedSize(301, 333);
    client->setAutoFillBackground(true);
    QPalette pal = client->palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 255));
    client->setPalette(pal);
    window.setCentralWidget(client);
    tavirel::stations::buildMenuBar(window.menuBar(), tavirel::stations::Catalogue::builtIn(),
                                    player, {});
    // With a fixed size constraint the window takes its size hint, the 301 x 333 client plus the
    // menu bar, and cannot be resized.
    window.layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Creates the native window now, so windowHandle() is non-null when the reporter is attached
    // before show().
    window.winId();
    // The reporter is owned by the window handle; the quit is queued so it runs after the expose
    // event leaves the filter.
    new tavirel::bench::ExposeReporter(window.windowHandle(),
                                       [] { QTimer::singleShot(0, qApp, &QApplication::quit); });
    window.show();
    return app.exec();
}
