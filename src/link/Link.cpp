#include "link/Link.h"

namespace zorva {

Link::Link(SerialPort& port, Timers& timers, Form1& form, Operator& op, const Texts& texts,
           ProgramFiles& files)
    : port_(port), timers_(timers), form_(form), operator_(op), texts_(texts), files_(files) {}

} // namespace zorva
