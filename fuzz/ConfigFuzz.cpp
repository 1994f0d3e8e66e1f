// libFuzzer target: the configuration reader on whole file contents, step by
// step as start-up reads it, each step allowed to fail with the program's
// error. Values it accepts must survive the program's own save unchanged.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "Scratch.h"
#include "common/Error.h"
#include "config/ConfigFile.h"
#include "port/PortSettings.h"

namespace {

using namespace zorva;

void writeFile(const std::filesystem::path& path, const char* data, std::size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(data, static_cast<std::streamsize>(size));
}

struct Records {
    std::optional<std::int16_t> jazyk;
    std::optional<std::int16_t> port;
    std::optional<std::string> settings;
};

template <class Read> auto attempt(Read read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (const Error&) {
        return std::nullopt;
    }
}

Records readAll(ConfigFile& config) {
    Records r;
    try {
        config.open();
    } catch (const Error&) {
        // Start-up goes on with the reads, which then fail one by one.
    }
    r.jazyk = attempt([&] { return config.readNumberRecord(); });
    r.port = attempt([&] { return config.readNumberRecord(); });
    r.settings = attempt([&] { return config.readTextRecord(); });
    config.close();
    return r;
}

bool acceptedSettings(const std::string& text) {
    return attempt([&] { return parseSettings(text); }).has_value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path = zorva::fuzz::scratchDir() / "ZORVAcfg.txt";
    writeFile(path, reinterpret_cast<const char*>(data), size);
    ConfigFile config(path);
    const Records read = readAll(config);
    if (!read.jazyk || !read.port || !read.settings || !acceptedSettings(*read.settings)) return 0;

    const std::string bytes = ConfigFile::format(*read.jazyk, *read.port, *read.settings);
    writeFile(path, bytes.data(), bytes.size());
    const Records again = readAll(config);
    if (again.jazyk != read.jazyk || again.port != read.port || again.settings != read.settings) {
        std::fprintf(stderr, "configuration did not survive a save: %d,%d,\"%s\"\n", *read.jazyk,
                     *read.port, read.settings->c_str());
        std::abort();
    }
    return 0;
}
