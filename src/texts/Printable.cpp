/*
 * Sorts a string into characters that may go out unchanged and ones that may not, then rewrites
 * the latter. utf8Sequence and controlAt classify the character at a position, and
 * forEachCharacter walks the text with them. printable, escapeControls and quotedText differ only
 * in what they write for a character that is not plain.
 */
#include "texts/Printable.h"

#include <cstdio>

namespace zorva {

std::size_t utf8Sequence(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) return 1;
    std::size_t n = 0;
    char32_t cp = 0;
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid. So E2 82 at the end gives 0 here, and
    // printable turns each of its bytes into its own '?'.
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // This table is indexed by length. C0 80 decodes to 0, below Least[2] = 0x80, and is rejected
    // as overlong; ED A0 80 decodes to 0xD800, a surrogate.
    static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < Least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool controlAt(std::string_view text, std::size_t i, std::size_t n) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (n == 1) return b < 0x20 || b == 0x7F;
    // U+0080 to U+009F encode as C2 80 to C2 9F, so a second byte below A0 after C2 marks a C1
    // control.
    return n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
}

namespace {

// Each character of the text, or each byte that is none, with its length
// and whether it may go out as it is.
template <class Each> void forEachCharacter(std::string_view text, Each&& each) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8Sequence(text, i);
        const bool plain = n != 0 && !controlAt(text, i, n);
        each(text.substr(i, n == 0 ? 1 : n), plain);
        // An invalid byte moves on by one, so the walk always advances and picks up again at the
        // next byte.
        i += n == 0 ? 1 : n;
    }
}

std::string escape(std::string_view text, bool quoting) {
    std::string out;
    out.reserve(text.size());
    forEachCharacter(text, [&](std::string_view c, bool plain) {
        char code[8];
        const auto last = static_cast<unsigned char>(c.back());
        if (plain) {
            if (quoting && (c == "\"" || c == "\\")) out += '\\';
            out.append(c);
        } else if (c == "\t") {
            out += "\\t";
        } else if (c == "\n") {
            out += "\\n";
        } else if (c == "\r") {
            out += "\\r";
        } else if (c.size() == 2) { // C1: U+0080 to U+009F
            std::snprintf(code, sizeof code, "\\u%04X", last);
            out += code;
        } else {
            std::snprintf(code, sizeof code, "\\x%02X", last);
            out += code;
        }
    });
    return out;
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachCharacter(text, [&](std::string_view c, bool plain) {
        if (plain)
            out.append(c);
        else
            out += '?';
    });
    return out;
}

std::string escapeControls(std::string_view text) {
    return escape(text, false);
}

std::string quotedText(std::string_view text) {
    // Built a piece at a time: GCC 12 in Release warns falsely about "\"" + a string.
    std::string out(1, '"');
    out += escape(text, true);
    out += '"';
    return out;
}

} // namespace zorva
