#include <QApplication>

#include "shell/QtApp.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    zorva::setupApplication();

    zorva::QtApp zorvaApp;
    QObject::connect(&zorvaApp.window, &zorva::QtMainWindow::programEnded, &app,
                     [] { QApplication::exit(0); });
    zorvaApp.start();
    if (zorvaApp.app.ended()) return 0;
    return QApplication::exec();
}
