#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/Program.h"

namespace zorva {

// The windows besides the main window (port settings, About, author,
// configuration file). Each is drawn from the program's data: created when the
// program says it exists, deleted when it no longer does. Events go through
// dispatch, which runs them on the program and redraws everything.
class QtWindows {
public:
    using Dispatch = std::function<void(const std::function<void()>&)>;

    QtWindows(Program& program, Dispatch dispatch);
    ~QtWindows();

    // Creates, updates, shows, hides and deletes the windows to match the data.
    void render();
    // Brings a window to the front (after a menu entry showed it).
    void raise(Window window);
    // The widget of a window, or null while it does not exist.
    QWidget* widget(Window window) const;

private:
    Program& program_;
    Dispatch dispatch_;
    QPointer<QWidget> com_;
    QPointer<QWidget> about_;
    QPointer<QWidget> autor_;
    QPointer<QWidget> konfSoubor_;
};

} // namespace zorva
