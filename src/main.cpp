#include <QApplication>

#include "ui/QtApp.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    zorva::setupApplication();

    zorva::QtApp zorvaApp;
    QObject::connect(&zorvaApp.window, &zorva::QtMainWindow::programEnded, &app,
                     [] { QApplication::exit(0); });
    zorvaApp.start();
    if (zorvaApp.program.ended()) return 0;
    return QApplication::exec();
}
