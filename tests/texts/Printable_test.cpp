#include "texts/Printable.h"

#include <gtest/gtest.h>

namespace zorva {
namespace {

// What reaches a terminal or a journal holds no control character, and an
// escaped text says which one stood there.
TEST(Printable, ControlsEscapedOrReplaced) {
    struct Case {
        std::string text, escaped, quoted, printable;
    };
    const Case cases[] = {
        {"SHAFT 12", "SHAFT 12", "\"SHAFT 12\"", "SHAFT 12"},
        {"a\tb\rc\nd", "a\\tb\\rc\\nd", "\"a\\tb\\rc\\nd\"", "a?b?c?d"},
        {"\x1B[2J\x7F", "\\x1B[2J\\x7F", "\"\\x1B[2J\\x7F\"", "?[2J?"},
        {"c1 \xC2\x9B"
         "1m",
         "c1 \\u009B1m", "\"c1 \\u009B1m\"", "c1 ?1m"},
        {"\xFF ok", "\\xFF ok", "\"\\xFF ok\"", "? ok"},
        {"say \"x\" C:\\dir", "say \"x\" C:\\dir", "\"say \\\"x\\\" C:\\\\dir\"",
         "say \"x\" C:\\dir"},
        {"BRUS-\xC4\x8C\xC5\xA0"
         "DLO",
         "BRUS-ČŠDLO", "\"BRUS-ČŠDLO\"", "BRUS-ČŠDLO"},
        {std::string("X\0Y", 3), "X\\x00Y", "\"X\\x00Y\"", "X?Y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeControls(c.text), c.escaped);
        EXPECT_EQ(quotedText(c.text), c.quoted);
        EXPECT_EQ(printable(c.text), c.printable);
    }
}

} // namespace
} // namespace zorva
