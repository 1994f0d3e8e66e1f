#include <QApplication>

#include "platform/QtEndOnSignal.h"
#include "shell/QtApp.h"

int main(int argc, char* argv[]) {
    // A signal to end waits until the program can end as its close box does.
    zorva::holdEndSignals();
    QApplication app(argc, argv);
    zorva::setupApplication();

    zorva::QtApp zorvaApp;
    QObject::connect(&zorvaApp.window, &zorva::QtMainWindow::programEnded, &app,
                     [] { QApplication::exit(0); });
    // Asked to end by a signal, the program ends as its close box ends it.
    zorva::QtEndOnSignal endOnSignal([&zorvaApp] { zorvaApp.window.close(); });
    zorvaApp.start();
    if (zorvaApp.app.ended()) return 0;
    return QApplication::exec();
}
