/*
 * Splits a stored program into its fixed-size comment and its image, and renders bytes three ways:
 * as a SHA-256 digest in lower-case hex, as spaced upper-case hex, and as a hex-and-text dump.
 * textDump builds on imageOf, hexBytes and commentText to give git a line-per-16-bytes view of a
 * program. sha256Hex hashes every byte it is given, comment included.
 */
#include "vault/Program.h"

#include <mbedtls/sha256.h>

#include <array>
#include <cstdio>

#include "link/Frames.h"
#include "vault/Names.h"

namespace zorva::vault {

std::string_view imageOf(std::string_view program) {
    // Input no longer than the comment gives an empty image, so substr never starts past the end.
    return program.size() > frame::CommentBytes ? program.substr(frame::CommentBytes)
                                                : std::string_view();
}

std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    // The last argument 0 selects SHA-256 rather than SHA-224.
    mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       digest.data(), 0);
    std::string hex;
    char two[3];
    for (const unsigned char b : digest) {
        // Each byte becomes two lower-case digits plus snprintf's terminating zero, so 32 bytes
        // give 64 characters.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

std::string hexBytes(std::string_view bytes) {
    std::string out;
    char three[4];
    for (const char c : bytes) {
        // Only the first byte goes without a leading blank: AA then 05 gives "AA" and " 05", so
        // "AA 05" with no trailing blank.
        std::snprintf(three, sizeof three, out.empty() ? "%02X" : " %02X",
                      static_cast<unsigned char>(c));
        out += three;
    }
    return out;
}

std::string textDump(std::string_view program) {
    const std::string_view image = imageOf(program);
    std::string out = "comment: " + printable(commentText(program)) + "\n";
    out += "image: " + std::to_string(image.size()) + " bytes\n";
    constexpr std::size_t Line = 16;
    char offset[32];
    for (std::size_t at = 0; at < image.size(); at += Line) {
        const std::string_view line = image.substr(at, Line);
        // The offset is eight upper-case hex digits and two blanks, e.g. at = 32 gives "00000020
        // ".
        std::snprintf(offset, sizeof offset, "%08zX  ", at);
        out += offset;
        out += hexBytes(line);
        // The padding keeps the '|' column fixed: a full line's hex is 16*3-1 = 47 wide plus 2
        // blanks, and a 5-byte last line is 14 wide plus (16-5)*3+2 = 35 blanks, also 49.
        out.append((Line - line.size()) * 3 + 2, ' ');
        out += '|';
        for (const char c : line)
            out += (c >= 0x20 && c < 0x7F) ? c : '.';
        out += "|\n";
    }
    return out;
}

} // namespace zorva::vault
