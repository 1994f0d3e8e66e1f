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
    if (s.parity == 0 || std::string("neoms").find(s.parity) == std::string::npos)
        broken(text, "parity not one of n, e, o, m, s");
    if (s.dataBits < 5 || s.dataBits > 8) broken(text, "data bits out of range");
    if (s.stopBits != 1 && s.stopBits != 2) broken(text, "stop bits out of range");

    const std::string canonical = std::to_string(s.baud) + "," + s.parity + "," +
                                  std::to_string(s.dataBits) + "," + std::to_string(s.stopBits);
    const LineSettings again = parseSettings(canonical);
    if (again.baud != s.baud || again.parity != s.parity || again.dataBits != s.dataBits ||
        again.stopBits != s.stopBits)
        broken(text, "its values written out read back differently");
    return 0;
}
