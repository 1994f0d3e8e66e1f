#pragma once

#include <cstdint>

#include "app/App.h"
#include "platform/QtTimerDriver.h"
#include "shell/QtDialogs.h"
#include "shell/QtMainWindow.h"
#include "support/FakeConfig.h"
#include "support/FakePort.h"

namespace zorva::test {

// The real window and shell over an in-memory port and configuration, started
// as the program starts: the load event, then the window drawn and shown.
struct QtShell {
    FakePort port;
    QtDialogs dialogs;
    FakeConfig config;
    QtTimerDriver timers;
    App app{port, dialogs, config, timers};
    QtMainWindow window{app};

    // The configuration's language: 0 Czech, 1 English, 2 German.
    explicit QtShell(std::int16_t language = 0) {
        config.language = language;
        dialogs.setParent(&window);
        dialogs.beforeModal = [this] { window.render(); };
        timers.fire = [this](TimerId id) { window.dispatch([&] { app.onTimer(id); }); };
        app.load();
        window.render();
        window.show();
    }
};

} // namespace zorva::test
