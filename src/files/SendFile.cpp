/*
 * Reads a program file whole into memory when it is opened and hands out its bytes by 1-based
 * position. A file shorter than the frame needs is refused, so a transfer never starts on one.
 */
#include "files/SendFile.h"

#include "common/Error.h"
#include "files/ReadFile.h"
#include "files/Utf8Path.h"

namespace zorva {

void SendFile::open(const std::filesystem::path& path, std::size_t bytesNeeded) {
    // Any earlier file is dropped first, so a failed open leaves no send file open rather than the
    // previous one.
    close();
    const std::string bytes = readFileStart(path, bytesNeeded);
    if (bytes.size() < bytesNeeded) {
        // Padding it out would put a wrong program into the machine.
        throw Error(err::InputPastEnd, src::Program,
                    utf8(path) + " holds " + std::to_string(bytes.size()) +
                        " bytes; a program to send must hold " + std::to_string(bytesNeeded));
    }
    // Only a complete read of at least bytesNeeded bytes gets here: readFileStart never returns
    // more than that, so the file holds exactly the frame's bytes.
    bytes_.emplace(bytes.begin(), bytes.end());
}

std::uint8_t SendFile::at(int position) const {
    if (!bytes_ || position < 1 || static_cast<std::size_t>(position) > bytes_->size()) {
        throw Error(err::InputPastEnd, src::Program,
                    "No byte at position " + std::to_string(position) + " of the send file");
    }
    // Position 1 is index 0: a file of 3 bytes answers positions 1 to 3, and 0 or 4 raise Error.
    return (*bytes_)[static_cast<std::size_t>(position - 1)];
}

} // namespace zorva
