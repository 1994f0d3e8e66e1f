#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "unattended/UnattendedTransfer.h"
#include "vault/Vault.h"

namespace zorva {

// zorva-transfer's side of the vault: opened, with the machine's name
// checked, before the port opens; the version to send; and what a run
// received, or sent and had confirmed, stored as the machine's newest
// version. Every failure raises Error, or turns the outcome into a file
// error, saying what failed.
class TransferVault {
  public:
    // Opens the vault at dir, made where there is none, for the machine.
    TransferVault(const std::filesystem::path& dir, const std::string& machine);

    // Writes the program of the machine's revision into folder, for the run
    // to send, and keeps its version (sent()). Returns the file's path.
    std::filesystem::path writeRevision(const std::string& revision,
                                        const std::filesystem::path& folder);

    // Stores the program of a run that is done, with the action and the port
    // it went through. A program equal to the newest version adds none, and
    // a receive is then unchanged.
    void store(TransferOutcome& outcome, vault::Action action, const std::string& port);

    const vault::MachineName& machine() const { return machine_; }
    const std::filesystem::path& dir() const { return vault_.dir(); }
    // The version writeRevision wrote.
    const std::optional<vault::Version>& sent() const { return sent_; }
    // What store did.
    const std::optional<vault::Stored>& stored() const { return stored_; }

  private:
    vault::MachineName machine_;
    vault::Vault vault_;
    std::optional<vault::Version> sent_;
    std::optional<vault::Stored> stored_;
};

} // namespace zorva
