#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorva::cp1250 {

// The program's 8-bit code page is Windows-1250. Bytes that the code page
// leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) map to the C1 control of the
// same value, so every byte still becomes exactly one character.
char32_t toUnicode(std::uint8_t byte);

// Decodes bytes to UTF-8, one character per byte.
std::string decode(std::string_view bytes);

// Encodes UTF-8 text to Windows-1250. Returns false, leaving out unchanged, when
// a character has no Windows-1250 byte or the text is not valid UTF-8.
bool encode(std::string_view utf8, std::string& out);

} // namespace zorva::cp1250
