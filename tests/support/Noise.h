#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zorva::test {

// Random bytes, as a noisy line brings them; a generator seeded alike gives
// the same noise on every run.
inline std::vector<std::uint8_t> noise(std::size_t size, std::minstd_rand& random) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

} // namespace zorva::test
