#pragma once

#include <memory>

#include "fleet/Fleet.h"
#include "platform/QtTimerDriver.h"
#include "port/PortNames.h"

namespace zorva {

// What each machine of the service runs on: only the port its name needs (a
// local port, or a port on a device server), with the wire trace that names
// the machine, and its timers in the one schedule of the driver.
class QtFleetParts : public fleet::PartsMaker {
  public:
    // base: what COMn stands for (ZORVA_COMn, else the platform's name).
    QtFleetParts(QtTimerDriver& timers, PortNames base) : timers_(timers), base_(std::move(base)) {}

    std::unique_ptr<MachineParts> parts(const fleet::MachineConfig& machine) override;

  private:
    QtTimerDriver& timers_;
    PortNames base_;
};

} // namespace zorva
