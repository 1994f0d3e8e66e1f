#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/App.h"
#include "shell/QtIcon.h"
#include "shell/QtLanguage.h"
#include "shell/QtWidgetsUtil.h"
#include "shell/QtWindows.h"

namespace zorva {

// The main window: draws Form1 from the program's data and hands every click to
// the program. It holds no state of its own.
class QtMainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit QtMainWindow(App& app, QWidget* parent = nullptr);

    // Brings every widget in line with the program's data.
    void render();

    // Runs an event on the program, then draws the result; closes the window
    // when the program has ended.
    void dispatch(const std::function<void()>& event);

    // For tests and the shell: widgets by their program names.
    QWidget* control(const QString& name) const { return findChild<QWidget*>(name); }
    QAction* menuAction(const QString& name) const { return actions_.at(name); }
    QMenu* menu(const QString& name) const { return menus_.at(name); }
    QWidget* client() const { return client_; }
    QtWindows& windows() { return windows_; }

  signals:
    // The program has ended; the application should leave its event loop.
    void programEnded();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAction* action(QMenu* menu, const char* name, std::optional<Command> command);
    void buildMenu();
    // Looks every control up once, for render().
    void findViews();
    // A click or menu choice of the operator's.
    void operatorEvent(const std::function<void()>& event);
    void layoutStatusBar();

    App& app_;
    QWidget* client_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* statusText_ = nullptr;
    QProgressBar* progress_ = nullptr;
    std::map<QString, QMenu*> menus_;
    std::map<QString, QAction*> actions_;
    // Each control, menu entry and menu with the data it shows.
    template <class Widget, class Data> struct View {
        Widget* widget;
        Data Form1::*data;
    };
    std::vector<View<QWidget, Control>> controls_;
    std::vector<View<QAction, MenuItem>> items_;
    std::vector<View<QMenu, MenuItem>> menuViews_;
    // What the window shows now; none: everything is to be drawn.
    std::optional<Form1> drawn_;
    bool sized_ = false;
    QtLanguage language_;
    QtWindows windows_;
};

// Application-wide settings of the shell: name, style and font substitutes.
void setupApplication();

} // namespace zorva
