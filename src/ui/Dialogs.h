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

// Modal dialogs. Each call returns when the operator has answered; other
// handlers may run meanwhile.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Shows the box and returns vbOK, vbYes or vbNo.
    virtual int MsgBox(const MessageBox& box) = 0;
};

} // namespace zorva
