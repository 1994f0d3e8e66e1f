/*
 * Builds and checks the line's frames around one sum: byteSum adds bytes modulo 65536. Short
 * frames are judged by its low byte, and long frames by the whole sum. PridejKSum builds the
 * outgoing sum in KSuma, and trailer closes it. PR_KSUM and receivedProgram read the receive
 * buffer by Delka.
 */
#include "link/Frames.h"

#include <algorithm>

#include "texts/Cp1250.h"

namespace zorva {

namespace {
constexpr std::int32_t SumModulus = 65536;
} // namespace

// A data frame with length 100 is 123 bytes, and a program frame with length 100 is 106 bytes.
int frame::announcedSize(std::uint8_t type, int length) {
    switch (type) {
    case Data:
        return length + DataOverhead;
    case Program:
        return HeaderBytes + length + TrailerBytes;
    default:
        return ShortBytes;
    }
}

std::int32_t byteSum(std::int32_t sum, std::span<const std::uint8_t> bytes) {
    // Widening to 64 bits keeps a long frame's total from overflowing before the modulus is taken.
    std::uint64_t n = static_cast<std::uint32_t>(sum);
    for (std::uint8_t b : bytes)
        n += b;
    return static_cast<std::int32_t>(n % SumModulus);
}

bool checkPasses(std::span<const std::uint8_t> f) {
    // The poll AA 05 00 00 FF 51 sums to 0x1FF, whose low byte is 0xFF, so it passes.
    if (f.size() == frame::ShortBytes) return byteSum(0, f) % 256 == 0xFF;
    if (f.size() < frame::HeaderBytes + frame::TrailerBytes) return false;
    const auto check = f.last(frame::TrailerBytes);
    const std::int32_t body = byteSum(0, f.first(f.size() - frame::TrailerBytes));
    // A body summing to 0x1234 needs the trailer ED CC: 0x1234 + 0xEDCC = 0x10000, which is 0
    // modulo 65536.
    return (body + 256 * check[0] + check[1]) % SumModulus == 0;
}

ShortFrame shortFrame(std::uint8_t type) {
    ShortFrame f{frame::Start, type, 0x00, 0x00, 0xFF, 0x00};
    // For the poll, the first five bytes sum to 430, whose low byte is 174, so the check byte is
    // 255 - 174 = 0x51.
    f[5] = static_cast<std::uint8_t>(0xFF - byteSum(0, std::span(f).first(5)) % 256);
    return f;
}

void PridejKSum(LinkState& s, std::uint8_t byte) {
    s.KSuma = byteSum(s.KSuma, std::span<const std::uint8_t>(&byte, 1));
}

std::array<std::uint8_t, 2> trailer(std::int32_t sum) {
    // The outer modulus turns a sum of 0 into the trailer 00 00 rather than 65536.
    const auto t = static_cast<std::uint32_t>((SumModulus - sum % SumModulus) % SumModulus);
    return {static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t & 0xFF)};
}

bool checkPasses(std::span<const std::uint8_t> held, std::uint16_t delka) {
    // The rule goes by the length field, not by the type byte: 0 means a short frame.
    const auto size =
        static_cast<std::size_t>(delka == 0 ? frame::ShortBytes : delka + frame::DataOverhead);
    // A length field that points past what is held cannot describe a frame we hold.
    if (size > held.size()) return false;
    return checkPasses(held.first(size));
}

bool PR_KSUM(const LinkState& s) {
    return checkPasses(s.BufPrijem, s.Delka);
}

std::string_view receivedProgram(const LinkState& s) {
    const int held = s.BufPocet - frame::CommentOffset;
    // Clamping to what is held trims a partly arrived frame: with Delka 100 and BufPocet 50, only
    // 46 bytes come back.
    const int size = std::min<int>(s.Delka + frame::CommentBytes, held);
    if (size <= 0) return {};
    const auto* b = reinterpret_cast<const char*>(s.BufPrijem.data());
    return {b + frame::CommentOffset, static_cast<std::size_t>(size)};
}

std::string commentText(std::string_view program) {
    std::string comment = cp1250::decode(program.substr(0, frame::CommentBytes));
    // If only blanks and zero bytes remain, npos + 1 wraps to 0 and the comment is emptied.
    comment.erase(comment.find_last_not_of(std::string(" \0", 2)) + 1);
    return comment;
}

} // namespace zorva
