#include <QApplication>

#include "shell/QtApp.h"
#include "shell/QtFontWarmup.h"

int main(int argc, char* argv[]) {
    zorva::QtFontWarmup fonts;
    QApplication app(argc, argv);
    fonts.wait();
    zorva::setupApplication();

    zorva::QtApp zorvaApp;
    QObject::connect(&zorvaApp.window, &zorva::QtMainWindow::programEnded, &app,
                     [] { QApplication::exit(0); });
    zorvaApp.start();
    if (zorvaApp.app.ended()) return 0;
    return QApplication::exec();
}
