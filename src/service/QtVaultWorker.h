#pragma once

#include <QObject>
#include <QThread>

#include <filesystem>
#include <memory>

#include "fleet/VaultAccess.h"

namespace zorva {

// The vault on a thread of its own: each piece of work runs there in turn,
// one at a time, and its end is posted back to the thread that asked, so
// that a store waiting for the writers' lock and the disk never holds up a
// machine's timers. The vault is opened there at the first work.
class QtVaultWorker : public QObject, public fleet::VaultAccess {
  public:
    explicit QtVaultWorker(std::filesystem::path dir);
    // The work already asked for is done first, so that no program received
    // is lost on the way out; what it would tell is no longer told.
    ~QtVaultWorker() override;

    void run(std::function<void(const Open&)> work, std::function<void()> done) override;

  private:
    std::filesystem::path dir_;
    QThread thread_;
    QObject* onThread_;                   // lives on thread_: the work is posted to it
    std::unique_ptr<vault::Vault> vault_; // touched on thread_ only
    Open open_;
};

} // namespace zorva
