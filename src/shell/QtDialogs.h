#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>

#include "io/Dialogs.h"

namespace zorva {

// Message boxes as QMessageBox. The boxes are application-modal and run a
// nested event loop, so the timers keep running while one is open.
class QtDialogs : public Dialogs {
  public:
    int MsgBox(const MessageBox& box) override;
    std::string ShowSave(CommonDialog& dialog) override;
    std::string ShowOpen(CommonDialog& dialog) override;

    // One choice of a file dialog: the description as the program built it,
    // and the name filter Qt matches with.
    struct NameFilter {
        QString description;
        QString qtFilter;
        bool operator==(const NameFilter&) const = default;
    };
    // "Files R74  (*.R74)|*.R74|All files  (*.*)|*.*" as Qt's name filters.
    static QList<NameFilter> nameFilters(const std::string& filter);

    // The window the boxes belong to, and what to do just before a box opens
    // (bring the screen up to date behind it).
    void setParent(QWidget* parent) { parent_ = parent; }
    std::function<void()> beforeModal;

    // Carriage returns (alone or before a line feed) become line breaks.
    static QString displayText(const std::string& text);

  private:
    std::string showFile(CommonDialog& dialog, bool save);

    QPointer<QWidget> parent_;
};

} // namespace zorva
