#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/Error.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "vault/Vault.h"

namespace zorva::vault::test {

// A program as the window saves it: a 16-byte comment, then a 21777-byte
// image that seed makes different; change sets a few bytes of it apart.
inline std::string program(const std::string& comment, int seed, int change = 0) {
    std::string p = comment.substr(0, 16);
    p.resize(16, ' ');
    for (int i = 0; i < 21777; ++i)
        p += static_cast<char>((i * 7 + seed * 13 + (i / 256)) & 0xFF);
    for (int k = 0; k < change; ++k)
        p[16 + 1000 + k * 3000] ^= 0x5A;
    return p;
}

inline StoreInfo by(Action action, std::string reason = {}) {
    return {action, "COM1", "anna", "pc1", std::move(reason)};
}

// The number of the Error that f raises, and its description; {0, ""} when
// it raises none.
template <class F> std::pair<int, std::string> failure(F f) {
    try {
        f();
    } catch (const Error& e) {
        return {e.number(), e.description()};
    }
    return {0, ""};
}

// All files below a folder: their count and their bytes added up.
inline std::pair<std::size_t, std::uintmax_t> footprint(const std::filesystem::path& dir) {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) {
            ++files;
            bytes += e.file_size();
        }
    return {files, bytes};
}

// A vault in a fresh folder, on a clock the test moves.
struct VaultFixture {
    zorva::test::TempDir temp;
    std::int64_t now = 1'800'000'000;
    std::filesystem::path dir = temp / "vault";
    Vault vault{dir, Vault::Mode::Write, [this] { return now; }};
};

} // namespace zorva::vault::test
