#pragma once

#include <string>

namespace zorva {

// What a modal message box shows. Texts break lines with a carriage return.
struct MessageBox {
    enum class Buttons { Ok, YesNo };
    enum class Icon { None, Warning, Question };

    std::string text;
    std::string title;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
};

// Answers of a message box.
inline constexpr int vbOK = 1;
inline constexpr int vbYes = 6;
inline constexpr int vbNo = 7;

// The file dialog component's settings. FileName outlives each dialog: it is
// what the next dialog proposes, and after a dialog the path that was chosen.
struct CommonDialog {
    std::string FileName;
    bool CancelError = false;
    int Flags = 0;      // 4: no read-only check box; nothing else asked or insisted on
    std::string Filter; // "description|pattern|description|pattern"
    int FilterIndex = 1;
    std::string HelpFile;
    // Set by an answer to the Save dialog that keeps every file there is (an
    // unattended backup): the save then writes a new file at FileName, or at
    // the first free NAME_2.ext, NAME_3.ext..., and FileName becomes the path
    // written. The window's own dialog never sets it.
    bool KeepExisting = false;
};

// Modal dialogs. Each call returns when the operator has answered; other
// handlers may run meanwhile.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Shows the box and returns vbOK, vbYes or vbNo.
    virtual int MsgBox(const MessageBox& box) = 0;
    // Show the Save or Open dialog. On a choice, FileName becomes the chosen
    // path and is returned; a cancel raises Error (cancel number, source the
    // dialog) when CancelError is set, else returns "".
    virtual std::string ShowSave(CommonDialog& dialog) = 0;
    virtual std::string ShowOpen(CommonDialog& dialog) = 0;
};

} // namespace zorva
