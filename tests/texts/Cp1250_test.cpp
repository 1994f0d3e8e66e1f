// The fixture cp1250.txt is iconv's view of every byte; regenerate it from the repo root with:
// clang-format off
// for i in $(seq 0 255); do b=$(printf %02X $i); u=$(printf "\x$b" | iconv -f CP1250 -t UTF-32BE 2>/dev/null | od -An -tx1 | tr -d ' \n'); if [ -n "$u" ]; then printf '%s %04X\n' $b $((16#$u)); else echo "$b -"; fi; done > tests/fixtures/cp1250.txt
// clang-format on

#include "texts/Cp1250.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace zorva::cp1250 {
namespace {

// Characters in UTF-8 text: every byte that is not a continuation byte.
std::size_t countCharacters(const std::string& utf8) {
    std::size_t n = 0;
    for (const char b : utf8) {
        if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string allBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

TEST(Cp1250, TableMatchesIconvForEveryByte) {
    const std::string path = std::string(ZORVA_FIXTURES) + "/cp1250.txt";
    std::ifstream file(path);
    ASSERT_TRUE(file.is_open()) << "missing fixture " << path;

    std::array<bool, 256> seen{};
    std::set<unsigned> rejected;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        unsigned byte = 0;
        std::string unicode;
        ASSERT_TRUE(fields >> std::hex >> byte >> unicode) << "bad line: " << line;
        ASSERT_LT(byte, 256u) << line;
        EXPECT_FALSE(seen[byte]) << "byte listed twice: " << line;
        seen[byte] = true;

        const auto b = static_cast<std::uint8_t>(byte);
        if (unicode == "-") {
            rejected.insert(byte);
            EXPECT_EQ(toUnicode(b), static_cast<char32_t>(byte)) << "undefined byte " << line;
        } else {
            EXPECT_EQ(toUnicode(b), static_cast<char32_t>(std::stoul(unicode, nullptr, 16)))
                << line;
        }
    }
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_TRUE(seen[b]) << "fixture lacks byte " << b;
    EXPECT_EQ(rejected, (std::set<unsigned>{0x81, 0x83, 0x88, 0x90, 0x98}));
}

TEST(Cp1250, EveryByteRoundTripsAsOneCharacter) {
    const std::string bytes = allBytes();
    const std::string text = decode(bytes);
    EXPECT_EQ(countCharacters(text), 256u);

    std::string back;
    ASSERT_TRUE(encode(text, back));
    EXPECT_EQ(back, bytes);
}

TEST(Cp1250, ZeroAndControlBytesStayCharacters) {
    // A received comment is 16 raw bytes; none may be dropped or merged.
    const std::string bytes("\0\x01\x09\x0A\x0D\x1B\x7F\x81\x83\x88\x90\x98\0A\0\xFF", 16);
    const std::string text = decode(bytes);
    EXPECT_EQ(countCharacters(text), 16u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_TRUE(text.ends_with(std::string_view("A\0˙", 4))) << "byte 0xFF is U+02D9";

    std::string back;
    ASSERT_TRUE(encode(text, back));
    EXPECT_EQ(back, bytes);
}

TEST(Cp1250, KnownTextsBothWays) {
    struct Case {
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {"", ""},
        {"R74 -> PC", "R74 -> PC"},
        {"\xED\xE9\xF3", "íéó"},
        {"\x93", "“"}, // byte 147, the quotation mark of the configuration sample
        {"\x80", "€"},
        {"Nastaven\xED s\xE9riov\xE9ho portu", "Nastavení sériového portu"},
        {"\x8A\x9A\xC8\xE8\xD8\xF8\xD9\xF9", "ŠšČčŘřŮů"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.bytes), c.utf8);
        std::string out = "previous";
        EXPECT_TRUE(encode(c.utf8, out)) << c.utf8;
        EXPECT_EQ(out, c.bytes) << c.utf8;
    }
    EXPECT_EQ(toUnicode(147), U'\u201C');
}

TEST(Cp1250, EncodeRejectsAndLeavesOutUnchanged) {
    const std::string_view cases[] = {
        "Ω",                               // not in the code page
        "a中b",                            // not in the code page
        "smile 😀",                         // four-byte form, not in the code page
        "\xC0\xA0",                        // overlong space
        "\xE0\x83\xAD",                    // overlong í
        "\xF0\x80\x80\xA0",                // overlong space, four bytes
        "caf\xE9",                         // Latin-1, not UTF-8
        "\x93",                            // lone continuation byte
        "ab\xC3",                          // truncated at the end
        "\xE2\x80",                        // truncated at the end
        "\xC3(",                           // lead byte without its continuation
        "\xE2\x80(",                       // three-byte form cut short
        "\xFF",                            // never a UTF-8 byte
        std::string_view("ab\xC3\xA9", 3), // view ends inside é: must not read past it
    };
    for (const auto& c : cases) {
        std::string out = "previous";
        EXPECT_FALSE(encode(c, out)) << c;
        EXPECT_EQ(out, "previous") << c;
    }
}

} // namespace
} // namespace zorva::cp1250
