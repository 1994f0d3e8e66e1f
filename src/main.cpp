#include <QApplication>

#include "config/ConfigFile.h"
#include "port/QtCommPort.h"
#include "ui/Program.h"
#include "ui/QtDialogs.h"
#include "ui/QtMainWindow.h"
#include "ui/QtTimerDriver.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    zorva::setupApplication();

    zorva::QtCommPort port;
    zorva::QtDialogs dialogs;
    zorva::ConfigFile config;
    zorva::QtTimerDriver timers;
    zorva::Program program(port, dialogs, config, timers);
    zorva::QtMainWindow window(program);

    QObject::connect(&window, &zorva::QtMainWindow::programEnded, &app,
                     [] { QApplication::exit(0); });
    dialogs.setParent(&window);
    dialogs.beforeModal = [&window] { window.render(); };
    timers.fire = [&](zorva::TimerId id) { window.dispatch([&] { program.onTimer(id); }); };

    // Start-up runs before the window is shown, so its boxes come first.
    program.load();
    if (program.ended()) return 0;
    window.render();
    window.show();
    return QApplication::exec();
}
