// zorva-r74sim: plays an R74 on a pseudo-terminal, or many on TCP ports. The
// protocol lives in the engine; Terminal and Fleet own everything with a
// clock or a file descriptor.

#include "r74sim/Engine.h"
#include "r74sim/Fleet.h"
#include "r74sim/System.h"
#include "r74sim/Terminal.h"

#include <cstdio>

using namespace r74sim;

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "zorva-r74sim: %s\nTry 'zorva-r74sim --help'.\n", error.what());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    try {
        return options.tcp ? runFleet(options) : runTerminal(options);
    } catch (const SystemError& error) {
        std::fprintf(stderr, "zorva-r74sim: %s\n", error.what());
        return kExitSystem;
    } catch (const std::exception& error) {
        // Bad input: a file, a folder, the link's path, a fault that does not fit the program.
        std::fprintf(stderr, "zorva-r74sim: %s\n", error.what());
        return kExitUsage;
    }
}
