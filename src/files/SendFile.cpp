#include "files/SendFile.h"

#include <fstream>

#include "common/Error.h"

namespace zorva {

void SendFile::open(const std::filesystem::path& path, std::size_t bytesNeeded) {
    close();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        throw Error(err::FileNotFound, src::Program, "File not found: " + path.string());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path, ec)) {
        throw Error(err::PathFileAccess, src::Program, "Cannot read " + path.string());
    }
    std::vector<std::uint8_t> bytes(bytesNeeded);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytesNeeded));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) {
        throw Error(err::DeviceIo, src::Program, "Cannot read " + path.string());
    }
    if (got < bytesNeeded) {
        // Padding it out would put a wrong program into the machine.
        throw Error(err::InputPastEnd, src::Program,
                    path.string() + " holds " + std::to_string(got) +
                        " bytes; a program to send must hold " + std::to_string(bytesNeeded));
    }
    bytes_ = std::move(bytes);
}

std::uint8_t SendFile::at(int position) const {
    if (!bytes_ || position < 1 || static_cast<std::size_t>(position) > bytes_->size()) {
        throw Error(err::InputPastEnd, src::Program,
                    "No byte at position " + std::to_string(position) + " of the send file");
    }
    return (*bytes_)[static_cast<std::size_t>(position - 1)];
}

} // namespace zorva
