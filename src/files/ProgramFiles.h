#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/SendFile.h"
#include "forms/Form1.h"
#include "io/Dialogs.h"
#include "io/Operator.h"
#include "texts/Texts.h"

namespace zorva {

// Program image files: the Save and Open dialogs, the saving of a received
// program and the file being sent.
class ProgramFiles {
  public:
    ProgramFiles(Dialogs& dialogs, Operator& op, const Texts& texts, Form1& form);

    enum class SaveResult { Saved, Cancelled, Failed };
    struct Saved {
        SaveResult result = SaveResult::Failed;
        std::string path; // where it was saved
        std::string why;  // why not
    };
    // UlozSoubor: asks where to save the received program (its comment and
    // image) and writes it there; tells the operator either way.
    Saved UlozSoubor(std::string_view program);

    // Asks for the file to send and opens it; raises Error on a cancel or a
    // file that does not hold the bytes a program frame needs.
    void chooseSendFile(std::size_t bytesNeeded);
    // The byte at a 1-based position of the send file; raises Error without one.
    std::uint8_t sendByte(int position) const { return sendFile_.at(position); }
    bool sendFileOpen() const { return sendFile_.isOpen(); }
    // Closes every open file: the send file is the only one kept open.
    void closeAll() { sendFile_.close(); }

    // CommonDialog1: the file dialog's settings, kept from one dialog to the next.
    CommonDialog& commonDialog() { return CommonDialog1_; }
    const CommonDialog& commonDialog() const { return CommonDialog1_; }

  private:
    // The file types both dialogs offer, in the current language.
    std::string filterText() const;

    Dialogs& dialogs_;
    Operator& operator_;
    const Texts& texts_;
    Form1& form_;
    CommonDialog CommonDialog1_;
    SendFile sendFile_;
};

} // namespace zorva
