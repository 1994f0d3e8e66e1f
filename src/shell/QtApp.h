#pragma once

#include "app/App.h"
#include "config/ConfigFile.h"
#include "shell/QtCommPort.h"
#include "shell/QtDialogs.h"
#include "shell/QtMainWindow.h"
#include "shell/QtTimerDriver.h"

namespace zorva {

// The whole program as it runs: the core wired to the real port, dialogs,
// configuration file and timers, under the main window.
struct QtApp {
    QtCommPort port;
    QtDialogs dialogs;
    ConfigFile config;
    QtTimerDriver timers;
    App app{port, dialogs, config, timers};
    QtMainWindow window{app};

    QtApp();
    // Start-up runs before the window is shown, so its boxes come first.
    void start();
};

} // namespace zorva
