#pragma once

#include <filesystem>
#include <string>

namespace zorva {

// Paths travel through the program as UTF-8 text: from the file dialogs and
// into messages. These convert the same way on every system; Windows would
// read a narrow path in its ANSI code page and lose the Czech letters.
inline std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

} // namespace zorva
