#include <QApplication>

#include "platform/QtEndOnSignal.h"
#include "shell/QtApp.h"

#ifndef _WIN32
extern char** environ;
#endif

int main(int argc, char* argv[]) {
    // A signal to end waits until the program can end as its close box does.
    zorva::holdEndSignals();
    QApplication app(argc, argv);
    zorva::setupApplication();

#ifdef _WIN32
    // Windows' ports keep their own names.
    const zorva::PortNames names;
#else
    // ZORVA_COMn points port n at a device or a machine on the network.
    const zorva::PortNames names(environ);
#endif
    zorva::QtApp zorvaApp(names);
    QObject::connect(&zorvaApp.window, &zorva::QtMainWindow::programEnded, &app,
                     [] { QApplication::exit(0); });
    // Asked to end by a signal, the program ends as its close box ends it.
    zorva::QtEndOnSignal endOnSignal([&zorvaApp] { zorvaApp.window.close(); });
    zorvaApp.start();
    if (zorvaApp.app.ended()) return 0;
    return QApplication::exec();
}
