#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <vector>

#include "shell/QtWindows.h"

namespace zorva {

// The port settings window frmCOM: three frames of option buttons (port,
// speed, parity), the Back button and the port label. Selections are the
// program's: a click only reports itself, and the redraw shows what the
// program made of it.
class QtComWindow : public QtFormWindow {
    Q_OBJECT
  public:
    QtComWindow(App& app, WindowDispatch dispatch);

    void render() override;

  private:
    struct Group {
        OptionGroup id;
        QGroupBox* frame;
        std::vector<QRadioButton*> options;
    };
    void addGroup(OptionGroup id, const char* frameName, const char* optionName, QRect twipRect,
                  int count);

    QPushButton* cmbZpet_ = nullptr;
    QLabel* lblSet_ = nullptr;
    std::vector<Group> groups_;
};

} // namespace zorva
