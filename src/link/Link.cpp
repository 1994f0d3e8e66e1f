/*
 * Binds the link to its port, timers, files and events; an unanswered repeat question counts as
 * No.
 */
#include "link/Link.h"

namespace zorva {

Link::Link(SerialPort& port, Timers& timers, ProgramFiles& files, LinkEvents& events)
    : port_(port), timers_(timers), files_(files), events_(events) {}

bool Link::repeat(Direction direction, FailReason reason) {
    return events_.question({direction, reason}).value_or(false);
}

} // namespace zorva
