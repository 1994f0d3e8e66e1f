/*
 * Connects the parts: boxes repaint the window first, timer ticks reach the core through the
 * window's dispatch, and link states and port loss go to the trace.
 */
#include "shell/QtApp.h"

namespace zorva {

QtApp::QtApp(const PortNames& names) : port(names), wire(port, names) {
    dialogs.setParent(&window);
    dialogs.beforeModal = [this] { window.render(); };
    timers.fire = [this](TimerId id) { window.dispatch([this, id] { app.onTimer(id); }); };
    app.afterEvent = [this](const LinkState& s) { wire.states(s.StavPr, s.StavVy); };
    QObject::connect(&port, &QtPort::portLost, &window,
                     [this](const QString& why) { wire.lost(why); });
}

void QtApp::start() {
    app.load();
    // Loading may already end the program; then no window appears.
    if (app.ended()) return;
    window.render();
    window.show();
}

} // namespace zorva
