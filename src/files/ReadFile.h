#pragma once

#include <filesystem>
#include <string>

namespace zorva {

// Up to maxBytes from the start of a file. Raises Error: 53 for a file that
// does not exist, 75 for one that cannot be opened (a folder, a device, a pipe, no permission),
// 57 when reading fails.
std::string readFileStart(const std::filesystem::path& path, std::size_t maxBytes);

} // namespace zorva
