#pragma once

#include "app/App.h"
#include "config/ConfigFile.h"
#include "platform/QtPort.h"
#include "platform/QtTimerDriver.h"
#include "platform/QtWireTrace.h"
#include "shell/QtDialogs.h"
#include "shell/QtMainWindow.h"

namespace zorva {

// The whole program as it runs: the core wired to the real port, dialogs,
// configuration file and timers, under the main window.
struct QtApp {
    // names: what the port numbers stand for.
    explicit QtApp(const PortNames& names);

    QtPort port;
    // The program reaches the port through the trace of the line.
    QtWireTrace wire;
    QtDialogs dialogs;
    ConfigFile config;
    QtTimerDriver timers;
    App app{wire, dialogs, config, timers};
    QtMainWindow window{app};

    // Start-up runs before the window is shown, so its boxes come first.
    void start();
};

} // namespace zorva
