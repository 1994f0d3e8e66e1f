#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "common/Error.h"
#include "vault/Vault.h"
#include "vault/VaultError.h"

namespace zorva::fleet {

// The vault, away from the machines' rhythm: a store waits for the writers'
// lock and syncs to disk, and the status of a thousand machines takes a
// while, so the work runs elsewhere, one piece at a time in the order asked,
// and its end is told back among the machines.
class VaultAccess {
  public:
    // Gives the vault, opened at its first use; opening raises as any vault
    // call does, and is tried again by the next piece of work.
    using Open = std::function<vault::Vault&()>;
    virtual ~VaultAccess() = default;
    // work runs with the vault; then done runs where the machines run. work
    // must touch nothing of theirs.
    virtual void run(std::function<void(const Open&)> work, std::function<void()> done) = 0;
};

// What a piece of vault work gave: its value or its error.
template <class T> struct VaultResult {
    std::optional<T> value;
    std::optional<Error> error;
};

// Runs work(vault) and hands done its value, or the Error it raised (any
// other failure as the vault's own).
template <class T>
void askVault(VaultAccess& access, std::function<T(vault::Vault&)> work,
              std::function<void(VaultResult<T>&)> done) {
    auto result = std::make_shared<VaultResult<T>>();
    access.run(
        [work = std::move(work), result](const VaultAccess::Open& open) {
            try {
                result->value.emplace(work(open()));
            } catch (const Error& e) {
                result->error.emplace(e);
            } catch (const std::exception& e) {
                result->error.emplace(vault::Failed, vault::Source, e.what());
            }
        },
        [done = std::move(done), result] { done(*result); });
}

} // namespace zorva::fleet
