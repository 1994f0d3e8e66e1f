#include "link/Frames.h"

#include <algorithm>

namespace zorva {

ShortFrame shortFrame(std::uint8_t type) {
    const auto check = static_cast<std::uint8_t>((256 - ((frame::Start + type) % 256)) % 256);
    return {frame::Start, type, 0x00, 0x00, 0xFF, check};
}

void PridejKSum(LinkState& s, std::uint8_t byte) {
    s.KSuma += byte;
    if (s.KSuma >= 65536) s.KSuma -= 65536;
}

std::array<std::uint8_t, 2> trailer(std::int32_t sum) {
    const auto t = static_cast<std::uint32_t>((65536 - sum % 65536) % 65536);
    return {static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t & 0xFF)};
}

bool PR_KSUM(const LinkState& s) {
    const auto& b = s.BufPrijem;
    if (s.Delka == 0) {
        std::int32_t n = 1;
        for (int i = 0; i <= 5; ++i) {
            n += b[static_cast<std::size_t>(i)];
            if (n >= 256) n -= 256;
        }
        return n == 0;
    }
    // A length field that points past the buffer cannot describe a frame we hold.
    const int last = s.Delka + 22;
    if (last >= LinkState::BufSize) return false;
    std::int32_t n = 0;
    for (int i = 0; i <= s.Delka + 20; ++i) {
        n += b[static_cast<std::size_t>(i)];
        if (n >= 65536) n -= 65536;
    }
    n += 256 * b[static_cast<std::size_t>(s.Delka + 21)] + b[static_cast<std::size_t>(last)];
    if (n >= 65536) n -= 65536;
    return n == 0;
}

std::string_view receivedProgram(const LinkState& s) {
    const int held = s.BufPocet - frame::CommentOffset;
    const int size = std::min<int>(s.Delka + frame::CommentBytes, held);
    if (size <= 0) return {};
    const auto* b = reinterpret_cast<const char*>(s.BufPrijem.data());
    return {b + frame::CommentOffset, static_cast<std::size_t>(size)};
}

} // namespace zorva
