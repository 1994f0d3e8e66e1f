#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fleet/Fleet.h"
#include "support/FakeMachines.h"
#include "support/Harness.h"
#include "vault/Vault.h"

namespace zorva::test {

// The vault in a folder, its work run at once on the caller's thread, or held
// until the test lets it run.
class InlineVault : public fleet::VaultAccess {
  public:
    explicit InlineVault(std::filesystem::path dir) : dir_(std::move(dir)) {}

    void run(std::function<void(const Open&)> work, std::function<void()> done) override {
        waiting_.emplace_back(std::move(work), std::move(done));
        if (!held) drain();
    }
    // Runs what waits, and what that asks for in turn.
    void drain() {
        if (draining_) return;
        draining_ = true;
        while (!waiting_.empty()) {
            auto [work, done] = std::move(waiting_.front());
            waiting_.pop_front();
            work(open_);
            done();
        }
        draining_ = false;
    }
    std::size_t waiting() const { return waiting_.size(); }
    bool held = false;

  private:
    std::filesystem::path dir_;
    std::unique_ptr<vault::Vault> vault_;
    Open open_ = [this]() -> vault::Vault& {
        if (!vault_) vault_ = std::make_unique<vault::Vault>(dir_, vault::Vault::Mode::Write);
        return *vault_;
    };
    std::deque<std::pair<std::function<void(const Open&)>, std::function<void()>>> waiting_;
    bool draining_ = false;
};

// A shop in virtual time: simulated machines on fake ports, the vault in a
// scratch folder, the fleet on both, and every event it told.
struct ShopRig : fleet::PartsMaker {
    FarMachines shop;
    TempDir dir;
    InlineVault vault{dir / "vault"};
    fleet::Fleet fleet{
        *this, vault,
        fleet::Fleet::Clocks{[this] { return shop.clock.now(); },
                             [this] { return 1'800'000'000'000 + shop.clock.now(); }},
        dir.path()};
    std::vector<std::string> events;

    ShopRig() {
        shop.clock.olderRhythmFirst = true;
        fleet.onEvent = [this](const std::string& e) { events.push_back(e); };
    }
    std::unique_ptr<MachineParts> parts(const fleet::MachineConfig& m) override {
        return std::make_unique<FakeParts>(shop[m.name]);
    }
    // A configuration of machines m1 to mN on the rig's vault.
    fleet::FleetConfig config(int machines) const {
        fleet::FleetConfig c;
        c.vault = (dir / "vault").string();
        for (int i = 1; i <= machines; ++i) {
            // Appended piece by piece: GCC 12 in Release sees a false overlap in "m" + text.
            std::string name = "m", port = "tcp://127.0.0.1:";
            name += std::to_string(i);
            port += std::to_string(7000 + i);
            c.machines.push_back({name, port, "9600,n,8,1", i});
        }
        return c;
    }
    // The events of one kind (and machine), in order.
    std::vector<std::string> told(const std::string& event, const std::string& machine = {}) const {
        std::vector<std::string> out;
        for (const std::string& e : events)
            if (e.find("\"event\":\"" + event + "\"") != std::string::npos &&
                (machine.empty() || e.find("\"machine\":\"" + machine + "\"") != std::string::npos))
                out.push_back(e);
        return out;
    }
    // Runs until done holds, looking every 100 ms, at most maxMs.
    bool advanceUntil(const std::function<bool()>& done, std::int64_t maxMs) {
        for (std::int64_t waited = 0; !done(); waited += 100) {
            if (waited >= maxMs) return false;
            shop.clock.advance(100);
        }
        return true;
    }
};

} // namespace zorva::test
