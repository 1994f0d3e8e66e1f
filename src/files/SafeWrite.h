#pragma once

#include <filesystem>
#include <string_view>

namespace zorva {

// Replaces the file at path with exactly these bytes, or leaves the old file as
// it was: the bytes go to a temporary file in the same folder, every write is
// checked, and only a complete file is renamed over the target, after which
// the folder is synced. A symbolic link is followed, so its target gets the
// bytes and the link stays. A path that names a folder, a device, a pipe or a
// socket is refused untouched. Raises Error (source: the program) with the
// reason on any failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace zorva
