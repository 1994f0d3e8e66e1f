/*
 * Binds one machine's name to a vault opened for writing, writes a chosen revision's program out
 * as a file to send, and after a run stores the transferred program, turning a failed store into a
 * file error on the outcome.
 */
#include "transfer/TransferVault.h"

#include "files/SafeWrite.h"
#include "vault/Identity.h"

namespace zorva {

TransferVault::TransferVault(const std::filesystem::path& dir, const std::string& machine)
    : machine_(machine), vault_(dir, vault::Vault::Mode::Write) {}

std::filesystem::path TransferVault::writeRevision(const std::string& revision,
                                                   const std::filesystem::path& folder) {
    const vault::Version version = vault_.version(machine_, revision);
    const std::filesystem::path file = folder / (machine_.str() + ".R74");
    writeFileAtomically(file, vault_.program(machine_, version));
    // Set only after the write succeeded, so a failed write leaves sent() as it was.
    sent_ = version;
    return file;
}

void TransferVault::store(TransferOutcome& outcome, vault::Action action, const std::string& port) {
    if (outcome.result != TransferResult::Done || outcome.program.empty()) return;
    try {
        stored_ = vault_.store(machine_, outcome.program,
                               {action, port, vault::processUser(), vault::processHost(), {}});
    } catch (const Error& e) {
        // The machine has the program, or we have it no more: say which.
        const char* what = action == vault::Action::Send ? "sent and confirmed, but not stored: "
                                                         : "received, but not stored: ";
        outcome.result = TransferResult::FileError;
        outcome.message = what + e.description();
        return;
    }
    // A store that committed nothing marks a receive unchanged; a send stays done, since the
    // machine confirmed it.
    if (!stored_->committed && action != vault::Action::Send)
        outcome.result = TransferResult::Unchanged;
}

} // namespace zorva
