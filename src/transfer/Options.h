#pragma once

#include <optional>
#include <string>
#include <vector>

#include "unattended/UnattendedTransfer.h"

namespace zorva {

// zorva-transfer's command line, taken apart.
struct TransferOptions {
    TransferJob job;
    // --port as given ("COM2", a device path), for reports; empty: the configuration's.
    std::string port;
    // A device path given to --port: it stands in for COM1 (ZORVA_COM1).
    std::optional<std::string> device;
    bool json = false;
    std::string logFile;
    bool quiet = false;
    bool help = false;
};

// The options, or the one line that says what is wrong with them.
struct ParsedOptions {
    std::optional<TransferOptions> options;
    std::string error;
};

// args: the arguments after the program's name.
ParsedOptions parseOptions(const std::vector<std::string>& args);

// What --help prints.
extern const char* const TransferUsage;

} // namespace zorva
