#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "ui/Dialogs.h"

namespace zorva::test {

// Records every box and answers from a script. An answer may carry what
// happens while the box is open (for instance time passing on the clock).
class ScriptedDialogs : public Dialogs {
  public:
    struct Answer {
        int value = vbOK;
        std::function<void()> whileOpen;
    };

    int MsgBox(const MessageBox& box) override {
        boxes.push_back(box);
        Answer a;
        if (!answers.empty()) {
            a = std::move(answers.front());
            answers.pop_front();
        }
        if (a.whileOpen) a.whileOpen();
        return a.value;
    }

    std::vector<MessageBox> boxes;
    std::deque<Answer> answers; // when empty, every box is answered OK / the first button
};

} // namespace zorva::test
