#pragma once

#include <map>
#include <memory>
#include <string>

#include "machine/Machine.h"
#include "support/FakePort.h"
#include "support/R74Model.h"
#include "support/VirtualClock.h"

namespace zorva::test {

// A simulated machine at the far end of a fake port, with timers on the
// shared virtual clock: what a service's machine runs on in a test.
struct FakeMachine {
    FakePort port;
    R74Model r74;
    VirtualTimers& timers;
    FakeMachine(VirtualClock& clock, VirtualTimers& t, std::uint8_t seed)
        : r74(port, clock), timers(t) {
        r74.program = R74Model::sampleProgram(seed);
    }
    std::string program() const { return {r74.program.begin(), r74.program.end()}; }
};

// A machine's parts on a FakeMachine, which outlives them.
class FakeParts : public MachineParts {
  public:
    explicit FakeParts(FakeMachine& m) : machine_(m) {}
    ~FakeParts() override { machine_.timers.fire = nullptr; }
    SerialPort& port() override { return machine_.port; }
    TimerDriver& timers() override { return machine_.timers; }
    void onTick(std::function<void(TimerId)> tick) override {
        machine_.timers.fire = std::move(tick);
    }

  private:
    FakeMachine& machine_;
};

// Fake machines by name, made as a service asks for them; each on a clock of
// its own machine's timers, all on one virtual clock.
struct FarMachines {
    VirtualClock clock;
    std::map<std::string, std::unique_ptr<FakeMachine>> machines;
    int made = 0;

    FakeMachine& operator[](const std::string& name) {
        auto& m = machines[name];
        if (!m) {
            VirtualTimers& timers =
                made == 0 ? static_cast<VirtualTimers&>(clock) : clock.addMachine();
            m = std::make_unique<FakeMachine>(clock, timers, static_cast<std::uint8_t>(++made));
        }
        return *m;
    }
};

} // namespace zorva::test
