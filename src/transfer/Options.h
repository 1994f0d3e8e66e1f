#pragma once

#include <optional>
#include <string>
#include <vector>

#include "io/PortName.h"
#include "unattended/UnattendedTransfer.h"

namespace zorva {

// zorva-transfer's command line, taken apart.
struct TransferOptions {
    TransferJob job;
    // A device or a network address given to --port: it stands for COM1.
    std::optional<PortName> portName;
    bool json = false;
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
