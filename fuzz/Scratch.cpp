/*
 * Makes one private folder for the process on its first call, under ZORVA_FUZZ_TMP, else /dev/shm
 * when it is writable, else the system temp folder, and has it removed at exit; later calls return
 * the same path.
 */
#include "Scratch.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zorva::fuzz {

namespace {

std::filesystem::path made;

void removeScratch() {
    std::error_code ec;
    if (!made.empty()) std::filesystem::remove_all(made, ec);
}

std::filesystem::path base() {
    if (const char* dir = std::getenv("ZORVA_FUZZ_TMP")) return dir;
    if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

} // namespace

const std::filesystem::path& scratchDir() {
    if (made.empty()) {
        std::string pattern = (base() / "zorva-fuzz-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place; a failure aborts the process.
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        made = pattern;
        std::atexit(removeScratch);
    }
    return made;
}

} // namespace zorva::fuzz
