#include "radioapp.h"
#include "setup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    tavirel::prepareProcess();
    QApplication app(argc, argv);
    tavirel::configureApplication();

    tavirel::RadioApp radio;
    QObject::connect(&radio, &tavirel::RadioApp::finished, &app, &QApplication::quit);
    radio.start();
    return app.exec();
}
