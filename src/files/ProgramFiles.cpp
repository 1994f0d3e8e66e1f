// Program image files: saving a received program and choosing the file to send.

#include <algorithm>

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
        // The file holds the comment and the image: the frame without its
        // header, its further byte and its checksum.
        // Bytes that arrived after the frame passed its check are not part of it.
        const int size = std::min(link_.Delka + 16, link_.BufPocet - 7);
        const auto* b = reinterpret_cast<const char*>(link_.BufPrijem.data());
        const std::string_view bytes =
            size > 0 ? std::string_view(b + 4, static_cast<std::size_t>(size)) : std::string_view();
        writeFileAtomically(path, bytes);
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
