#include "files/ReadFile.h"

#include <fstream>

#include "common/Error.h"
#include "files/Utf8Path.h"

namespace zorva {

std::string readFileStart(const std::filesystem::path& path, std::size_t maxBytes) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        throw Error(err::FileNotFound, src::Program, "File not found: " + utf8(path));
    }
    // Only a plain file is read: a pipe would wait for a writer for ever, and
    // a device is no program or configuration.
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw Error(err::PathFileAccess, src::Program,
                    "Cannot read " + utf8(path) + ": it is not a file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(err::PathFileAccess, src::Program, "Cannot read " + utf8(path));
    std::string bytes(maxBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(maxBytes));
    if (in.bad()) throw Error(err::DeviceIo, src::Program, "Cannot read " + utf8(path));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

} // namespace zorva
