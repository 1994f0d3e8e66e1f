#pragma once

#include "r74sim/Engine.h"

namespace r74sim {

// Plays one R74 on a pseudo-terminal linked at options.link until a signal
// or the hangup fault ends it; returns the exit status. Throws UsageError for
// bad input and SystemError when the system fails it.
int runTerminal(const Options& options);

} // namespace r74sim
