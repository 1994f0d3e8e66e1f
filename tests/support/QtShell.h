#pragma once

#include <cstdint>

#include "support/FakeConfig.h"
#include "support/FakePort.h"
#include "ui/Program.h"
#include "ui/QtDialogs.h"
#include "ui/QtMainWindow.h"
#include "ui/QtTimerDriver.h"

namespace zorva::test {

// The real window and shell over an in-memory port and configuration, started
// as the program starts: the load event, then the window drawn and shown.
struct QtShell {
    FakePort port;
    QtDialogs dialogs;
    FakeConfig config;
    QtTimerDriver timers;
    Program program{port, dialogs, config, timers};
    QtMainWindow window{program};

    // The configuration's language: 0 Czech, 1 English, 2 German.
    explicit QtShell(std::int16_t language = 0) {
        config.language = language;
        dialogs.setParent(&window);
        dialogs.beforeModal = [this] { window.render(); };
        timers.fire = [this](TimerId id) { window.dispatch([&] { program.onTimer(id); }); };
        program.load();
        window.render();
        window.show();
    }
};

} // namespace zorva::test
