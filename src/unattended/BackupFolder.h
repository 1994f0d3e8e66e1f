#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

// The extension of every program file, as the Save dialog offers it.
inline constexpr const char* ProgramExtension = ".R74";

// A program's comment made safe as the start of a file name on Linux and on
// Windows: anything outside [A-Za-z0-9._-] becomes '_', runs of '_' collapse,
// and '_' and '.' are trimmed from both ends (no hidden files, no trailing dot
// that Windows drops). An empty result becomes "program".
std::string safeFileStem(std::string_view comment);

// The local date and time as a file name shows it: "2026-12-13_0200".
std::string fileStamp(const std::tm& local);

// The name of a backup of this comment taken at this stamp in folder: the
// stem, the stamp and ".R74". It is saved as a new file (writeNewFile), which
// takes "_2", "_3"... before the extension while the name is taken, so that
// no backup is ever overwritten, not even by a run that saves at once.
std::filesystem::path backupPath(const std::filesystem::path& folder, std::string_view comment,
                                 const std::string& stamp);

// The most recently written program file (".R74") in folder; none when there
// is none or the folder cannot be read.
std::optional<std::filesystem::path> newestProgramFile(const std::filesystem::path& folder);

} // namespace zorva
