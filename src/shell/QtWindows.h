#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

#include "app/App.h"

namespace zorva {

// Runs an event on the program and redraws everything.
using WindowDispatch = std::function<void(const std::function<void()>&)>;

// A window besides the main window. It draws itself from the program's data
// and reports its close box to the program; QtWindows creates and deletes it.
class QtFormWindow : public QWidget {
    Q_OBJECT
  public:
    QtFormWindow(App& app, WindowDispatch dispatch, Window which,
                 Qt::WindowFlags flags = Qt::Window);

    // Brings texts and states in line with the program's data.
    virtual void render() = 0;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void click(Command command);

    App& app_;
    WindowDispatch dispatch_;

  private:
    Window which_;
};

// The windows besides the main window (port settings, About, author,
// configuration file). Each is drawn from the program's data: created when the
// program says it exists, deleted when it no longer does. Events go through
// dispatch, which runs them on the program and redraws everything.
class QtWindows {
  public:
    using Dispatch = WindowDispatch;

    QtWindows(App& app, Dispatch dispatch);
    ~QtWindows();

    // Creates, updates, shows, hides and deletes the windows to match the data.
    void render();
    // The widget of a window, or null while it does not exist.
    QWidget* widget(Window window) const;

  private:
    bool exists(Window window) const;
    bool visible(Window window) const;
    // How often the program has shown the window.
    int shown(Window window) const;
    QtFormWindow* create(Window window);
    QPointer<QtFormWindow>& slot(Window window) {
        return windows_[static_cast<std::size_t>(window)];
    }

    App& app_;
    Dispatch dispatch_;
    std::array<QPointer<QtFormWindow>, 4> windows_;
    // The show count each window was last brought to the front for.
    std::array<int, 4> shownSeen_{};
};

} // namespace zorva
