#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zorva {

// The program file being sent. It is read whole when opened, so nothing can
// fail half-way through a download, and a file too short to fill the frame is
// refused before a single byte goes out.
class SendFile {
  public:
    // Raises Error: 53 for a missing file, 75 for one that cannot be read,
    // and for one shorter than the bytes a program frame carries.
    void open(const std::filesystem::path& path, std::size_t bytesNeeded);
    void close() { bytes_.reset(); }
    bool isOpen() const { return bytes_.has_value(); }

    // The byte at a 1-based position; the file must be open and hold it.
    std::uint8_t at(int position) const;

  private:
    std::optional<std::vector<std::uint8_t>> bytes_;
};

} // namespace zorva
