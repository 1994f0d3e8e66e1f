#pragma once

#include <filesystem>

namespace zorva::fuzz {

// A folder of this process's own, made at first use and removed when the
// process exits. Everything a fuzz target writes goes here. It is made on a
// memory file system where there is one, so that the fsync of every save
// costs nothing.
const std::filesystem::path& scratchDir();

} // namespace zorva::fuzz
