#pragma once

#include "r74sim/Engine.h"

namespace r74sim {

// Plays options.machines R74s on TCP ports, as a serial device server in raw
// TCP mode shows them, on one thread: each machine with its own engine,
// program, line speed and fault. Runs until a signal ends it and returns the
// exit status. Throws UsageError for bad input and SystemError when the
// system fails it.
int runFleet(const Options& options);

} // namespace r74sim
