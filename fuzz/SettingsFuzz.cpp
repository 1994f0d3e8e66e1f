// libFuzzer target: the port settings text. Anything is either refused with
// the program's error or taken apart into values the port can use, and those
// values written out read back the same.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Error.h"
#include "port/PortSettings.h"

namespace {

using namespace zorva;

[[noreturn]] void broken(const std::string& text, const char* what) {
    std::fprintf(stderr, "settings \"%s\": %s\n", text.c_str(), what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    LineSettings s;
    try {
        s = parseSettings(text);
    } catch (const Error&) {
        return 0;
    }
    if (s.baud < 1 || s.baud > 4'000'000) broken(text, "speed out of range");
    if (s.bitsPerChar() < 7 || s.bitsPerChar() > 12) broken(text, "bits a character out of range");

    if (parseSettings(settingsText(s)) != s)
        broken(text, "its values written out read back differently");
    return 0;
}
