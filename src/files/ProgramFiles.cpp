// Program image files: saving a received program and choosing the file to send.

#include "files/SafeWrite.h"
#include "link/Frames.h"
#include "ui/Program.h"

namespace zorva {

std::string Program::filterText() const {
    return text(1) + "  (*.R74)|*.R74|" + text(2) + "  (*.*)|*.*";
}

Program::SaveResult Program::UlozSoubor() {
    try {
        CommonDialog1_.FileName = "Pokus.R74";
        CommonDialog1_.CancelError = true;
        CommonDialog1_.Flags = 4;
        CommonDialog1_.Filter = filterText();
        CommonDialog1_.FilterIndex = 1;
        const std::string path = dialogs_.ShowSave(CommonDialog1_);
        form1_.caption = path;
        writeFileAtomically(path, receivedProgram(link_));
        msgBox(text(24) + path, AppTitle, MessageBox::Buttons::Ok, MessageBox::Icon::None);
        return SaveResult::Saved;
    } catch (const Error& e) {
        warnNotSaved(e);
        return e.number() == err::DialogCancel ? SaveResult::Cancelled : SaveResult::Failed;
    }
}

void Program::chooseSendFile() {
    CommonDialog1_.CancelError = true;
    CommonDialog1_.Flags = 4;
    CommonDialog1_.Filter = filterText();
    CommonDialog1_.FilterIndex = 1;
    const std::string path = dialogs_.ShowOpen(CommonDialog1_);
    sendFile_.open(path, frame::ProgramBytes);
}

void Program::closeAllFiles() {
    sendFile_.close();
}

} // namespace zorva
