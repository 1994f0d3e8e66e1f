#include "shell/QtWindows.h"

#include <QCloseEvent>

#include "shell/QtComWindow.h"
#include "shell/QtInfoWindows.h"

namespace zorva {

namespace {

constexpr std::array AllWindows{Window::frmCOM, Window::frmAbout, Window::frmAutor,
                                Window::frmKonfSoubor};

} // namespace

QtFormWindow::QtFormWindow(App& app, WindowDispatch dispatch, Window which, Qt::WindowFlags flags)
    : QWidget(nullptr, flags), app_(app), dispatch_(std::move(dispatch)), which_(which) {
    // QtWindows deletes the window once the program no longer has it.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void QtFormWindow::closeEvent(QCloseEvent* event) {
    // The program discards the window; the redraw that follows deletes this
    // widget later, never from inside this handler. When the program has
    // ended, everything closes and nothing is reported.
    if (!app_.ended()) dispatch_([this] { app_.closeWindow(which_); });
    event->accept();
}

void QtFormWindow::click(Command command) {
    dispatch_([this, command] { app_.click(command); });
}

QtWindows::QtWindows(App& app, Dispatch dispatch) : app_(app), dispatch_(std::move(dispatch)) {}

QtWindows::~QtWindows() {
    for (auto& w : windows_)
        delete w.data();
}

bool QtWindows::exists(Window window) const {
    return app_.windowExists(window);
}

int QtWindows::shown(Window window) const {
    switch (window) {
    case Window::frmCOM:
        return app_.frmCom().shown;
    case Window::frmAbout:
        return app_.frmAbout().shown;
    case Window::frmAutor:
        return app_.frmAutor().shown;
    case Window::frmKonfSoubor:
        return app_.frmKonfSoubor().shown;
    }
    return 0;
}

bool QtWindows::visible(Window window) const {
    // Only the port settings window can exist hidden.
    return window != Window::frmCOM || app_.frmCom().visible;
}

QtFormWindow* QtWindows::create(Window window) {
    switch (window) {
    case Window::frmCOM:
        return new QtComWindow(app_, dispatch_);
    case Window::frmAbout:
        return new QtAboutWindow(app_, dispatch_);
    case Window::frmAutor:
        return new QtAutorWindow(app_, dispatch_);
    case Window::frmKonfSoubor:
        return new QtKonfSouborWindow(app_, dispatch_);
    }
    return nullptr;
}

void QtWindows::render() {
    for (Window window : AllWindows) {
        QPointer<QtFormWindow>& w = slot(window);
        if (!exists(window)) {
            if (w) {
                // This may run inside the window's own close event.
                w->hide();
                w->deleteLater();
                w = nullptr;
            }
            continue;
        }
        int& seen = shownSeen_[static_cast<std::size_t>(window)];
        if (!w) {
            w = create(window);
            seen = -1; // a new window comes up in front
        }
        w->render();
        const bool show = visible(window);
        w->setVisible(show);
        // Showing a window that is open already brings it to the front; a
        // visible one behind the main window would otherwise stay hidden.
        if (show && seen != shown(window)) {
            w->raise();
            w->activateWindow();
        }
        seen = shown(window);
    }
}

QWidget* QtWindows::widget(Window window) const {
    return windows_[static_cast<std::size_t>(window)];
}

} // namespace zorva
