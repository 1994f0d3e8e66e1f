#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorva {

// Text from outside (a machine's comment, a name on the command line, what
// git hands back) on its way to a terminal, a journal or a record, where a
// control character would start a new line or an escape sequence.

// The length of the UTF-8 sequence at text[i], 0 when it is not a valid one
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8Sequence(std::string_view text, std::size_t i);

// A C0 or C1 control character, or DEL, as the n bytes at text[i] encode it.
bool controlAt(std::string_view text, std::size_t i, std::size_t n);

// The text with every control character and every byte that is not valid
// UTF-8 replaced by '?'.
std::string printable(std::string_view text);

// The text with every control character written as an escape, so that it
// can be read back: \t, \n, \r, \xHH for the other C0 ones and DEL, \u0080
// to \u009F for C1, and \xHH for a byte that is not valid UTF-8.
std::string escapeControls(std::string_view text);

// The text in double quotes, its quotes and backslashes escaped with a
// backslash and its control characters as escapeControls writes them.
std::string quotedText(std::string_view text);

} // namespace zorva
