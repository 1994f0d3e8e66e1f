#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::test {

// A file's bytes, as a string or as a vector of bytes; empty when the file
// cannot be read.
template <class Bytes = std::string> Bytes readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes as the whole file.
inline void writeBytes(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline void writeBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    writeBytes(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// How many entries a folder holds: a save must leave no temporary file.
inline std::size_t entries(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

} // namespace zorva::test
