/*
 * Builds and finds backup program files: a comment becomes a portable stem, a local time becomes a
 * stamp, and the two join into a name in a folder, which can also be scanned for its newest
 * program file.
 */
#include "unattended/BackupFolder.h"

#include <cstdio>
#include <system_error>

namespace zorva {

std::string safeFileStem(std::string_view comment) {
    std::string stem;
    for (const char c : comment) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        const char out = plain ? c : '_';
        // Runs collapse whether the '_' came from the input or from a replaced byte: "O-1 / test."
        // gives "O-1_test.", which trimming then turns into "O-1_test".
        if (out == '_' && !stem.empty() && stem.back() == '_') continue;
        stem += out;
    }
    const std::size_t first = stem.find_first_not_of("._");
    if (first == std::string::npos) return "program";
    const std::size_t last = stem.find_last_not_of("._");
    return stem.substr(first, last - first + 1);
}

std::string fileStamp(const std::tm& local) {
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

std::filesystem::path backupPath(const std::filesystem::path& folder, std::string_view comment,
                                 const std::string& stamp) {
    return folder / (safeFileStem(comment) + "_" + stamp + ProgramExtension);
}

std::optional<std::filesystem::path> newestProgramFile(const std::filesystem::path& folder) {
    std::optional<std::filesystem::path> newest;
    std::filesystem::file_time_type newestTime{};
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        // The extension check is case-sensitive, so ".r74" files are passed over; an entry whose
        // type or time cannot be read is skipped, and the next increment clears ec.
        if (it->path().extension() != ProgramExtension || !it->is_regular_file(ec)) continue;
        const auto time = it->last_write_time(ec);
        if (ec) continue;
        // Two saves within the file system's time resolution: the later name
        // (a higher counter or a later stamp) is the newer one.
        if (!newest || time > newestTime || (time == newestTime && it->path() > *newest)) {
            newest = it->path();
            newestTime = time;
        }
    }
    return newest;
}

} // namespace zorva
