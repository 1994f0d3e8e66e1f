/*
 * Wires the core to the real window: boxes render the window first, and timer ticks run through
 * its dispatch.
 */
#include "ui/QtApp.h"

namespace zorva {

QtApp::QtApp() {
    dialogs.setParent(&window);
    dialogs.beforeModal = [this] { window.render(); };
    timers.fire = [this](TimerId id) { window.dispatch([this, id] { program.onTimer(id); }); };
}

void QtApp::start() {
    program.load();
    if (program.ended()) return;
    window.render();
    window.show();
}

} // namespace zorva
