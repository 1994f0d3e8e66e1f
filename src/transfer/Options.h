#pragma once

#include <optional>
#include <string>
#include <vector>

#include "io/PortName.h"
#include "unattended/UnattendedTransfer.h"
#include "vault/Names.h"

namespace zorva {

// zorva-transfer's command line, taken apart.
struct TransferOptions {
    TransferJob job;
    // A device or a network address given to --port: it stands for COM1.
    std::optional<PortName> portName;
    bool json = false;
    // The vault the program goes into (or a revision comes from), and the
    // machine's name there; both or neither.
    std::string vault;
    std::string machine;
    std::string revision; // send: the version of the machine to send instead of a file
    vault::Action action = vault::Action::Receive; // receive: what the version records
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
