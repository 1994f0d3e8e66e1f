#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "vault/Names.h"

namespace zorva::vault {

// zorva-vault's command line, taken apart. Names and revisions stay text
// here: the core checks them.
struct VaultOptions {
    std::string command; // init log show diff release status store push textconv
    std::string vault;   // --vault DIR, else $ZORVA_VAULT
    std::vector<std::string> args;
    bool json = false;
    bool help = false;
    std::string output;              // show -o FILE ("-": standard output)
    std::string reason;              // release, store --reason
    Action action = Action::Receive; // store --action
    std::string port;                // store --port
    std::string remote = "origin";   // push --remote
    std::size_t max = 0;             // log --max N (0: all)
};

struct ParsedVaultOptions {
    std::optional<VaultOptions> options;
    std::string error; // the one line that says what is wrong
};

// args: the arguments after the program's name; vaultFromEnvironment: the
// value of ZORVA_VAULT, or null.
ParsedVaultOptions parseVaultOptions(const std::vector<std::string>& args,
                                     const char* vaultFromEnvironment);

// What --help prints.
extern const char* const VaultUsage;

// Exit statuses.
namespace exitcode {
inline constexpr int Done = 0;
inline constexpr int Usage = 1; // a bad option, name, revision or text
inline constexpr int Vault = 4; // the vault: missing, damaged, locked, full; no such version
inline constexpr int Drift = 6; // status: a machine's head differs from its release
inline constexpr int Push = 7;  // push: the remote did not take it; the vault is fine
} // namespace exitcode

} // namespace zorva::vault
