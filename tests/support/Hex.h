/*
 * Turns whitespace-separated hexadecimal tokens into bytes, one per token; a value above FF keeps
 * only its low byte.
 */
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace zorva::test {

// "AA 06 00 00 FF 50" -> bytes.
inline std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token)
        out.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return out;
}

} // namespace zorva::test
