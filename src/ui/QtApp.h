#pragma once

#include "config/ConfigFile.h"
#include "port/QtCommPort.h"
#include "ui/Program.h"
#include "ui/QtDialogs.h"
#include "ui/QtMainWindow.h"
#include "ui/QtTimerDriver.h"

namespace zorva {

// The whole program as it runs: the core wired to the real port, dialogs,
// configuration file and timers, under the main window.
struct QtApp {
    QtCommPort port;
    QtDialogs dialogs;
    ConfigFile config;
    QtTimerDriver timers;
    Program program{port, dialogs, config, timers};
    QtMainWindow window{program};

    QtApp();
    // Start-up runs before the window is shown, so its boxes come first.
    void start();
};

} // namespace zorva
