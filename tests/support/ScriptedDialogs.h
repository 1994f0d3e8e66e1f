#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Error.h"
#include "io/Dialogs.h"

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

    // A file dialog's answer: a path, or nullopt for a cancel.
    struct FileAnswer {
        std::optional<std::string> path;
        std::function<void()> whileOpen;
    };
    std::string ShowSave(CommonDialog& d) override { return showFile("save", d); }
    std::string ShowOpen(CommonDialog& d) override { return showFile("open", d); }

    struct ShownFileDialog {
        std::string kind; // "save" or "open"
        CommonDialog settings;
    };
    std::vector<ShownFileDialog> fileDialogs;
    std::deque<FileAnswer> files; // when empty, a file dialog is cancelled

  private:
    std::string showFile(const char* kind, CommonDialog& d) {
        fileDialogs.push_back({kind, d});
        FileAnswer a;
        if (!files.empty()) {
            a = std::move(files.front());
            files.pop_front();
        }
        if (a.whileOpen) a.whileOpen();
        if (!a.path) {
            if (d.CancelError) throw Error(err::DialogCancel, src::Dialog, "Cancel was selected.");
            return "";
        }
        d.FileName = *a.path;
        return *a.path;
    }
};

} // namespace zorva::test
