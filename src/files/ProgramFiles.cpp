// Program image files: saving a received program and choosing the file to send.

#include "files/ProgramFiles.h"

#include "files/SafeWrite.h"
#include "files/Utf8Path.h"

namespace zorva {

ProgramFiles::ProgramFiles(Dialogs& dialogs, Operator& op, const Texts& texts, Form1& form)
    : dialogs_(dialogs), operator_(op), texts_(texts), form_(form) {}

std::string ProgramFiles::filterText() const {
    return texts_.text(txt::R74Files) + "  (*.R74)|*.R74|" + texts_.text(txt::AllFiles) +
           "  (*.*)|*.*";
}

// The dialog is set up afresh on each save, and every Error raised inside, a cancel included,
// lands in the catch below.
ProgramFiles::Saved ProgramFiles::UlozSoubor(std::string_view program) {
    try {
        CommonDialog1_.FileName = "Pokus.R74";
        CommonDialog1_.CancelError = true;
        CommonDialog1_.Flags = 4;
        CommonDialog1_.Filter = filterText();
        CommonDialog1_.FilterIndex = 1;
        // Cleared before the dialog opens, so only the dialog itself can ask to keep the existing
        // file and write the program under a new free name instead.
        CommonDialog1_.KeepExisting = false;
        std::string path = dialogs_.ShowSave(CommonDialog1_);
        // The caption shows the chosen path even if the write then fails.
        form_.caption = path;
        if (CommonDialog1_.KeepExisting) {
            path = utf8(writeNewFile(pathFromUtf8(path), program));
            // The numbered name actually written replaces the chosen one in the caption, in the
            // dialog's FileName and in the message below.
            form_.caption = CommonDialog1_.FileName = path;
        } else {
            writeFileAtomically(pathFromUtf8(path), program);
        }
        operator_.box(texts_.text(txt::DataSavedIntoFile) + path, AppTitle, MessageBox::Buttons::Ok,
                      MessageBox::Icon::None);
        return {SaveResult::Saved, path, {}};
    } catch (const Error& e) {
        // The operator is warned on every failure, a cancel too; the result tells a cancel
        // (DialogCancel) from any other failure.
        operator_.warnNotSaved(e);
        return {e.number() == err::DialogCancel ? SaveResult::Cancelled : SaveResult::Failed,
                {},
                e.description()};
    }
}

// The Open dialog keeps the FileName left by the last dialog. Whatever send file was open is
// closed by SendFile::open even when the new file is refused.
void ProgramFiles::chooseSendFile(std::size_t bytesNeeded) {
    CommonDialog1_.CancelError = true;
    CommonDialog1_.Flags = 4;
    CommonDialog1_.Filter = filterText();
    CommonDialog1_.FilterIndex = 1;
    const std::string path = dialogs_.ShowOpen(CommonDialog1_);
    sendFile_.open(pathFromUtf8(path), bytesNeeded);
}

} // namespace zorva
