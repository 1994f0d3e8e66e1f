#pragma once

#include <cstdint>
#include <map>

#include "io/PortName.h"

namespace zorva {

// What each port number stands for, on this computer and for this run: the
// one mapping from the numbers the operator knows (COM1 to COM4, or any the
// configuration names) to the ports that are opened. Each machine of a
// process has its own; nothing reads the process's environment but main.
class PortNames {
  public:
    // The platform's own names: COMn on Windows, /dev/ttyS<n-1> elsewhere.
    PortNames() = default;
    // And where an environment (NAME=value entries up to a null, as main has
    // it) sets ZORVA_COMn to something, port n stands for that. Windows' ports
    // keep their own names.
    explicit PortNames(const char* const* environment);

    // From now on port n stands for name, whatever else said so.
    void pin(int n, PortName name);

    // What port n stands for: the name pinned or set for it, else the
    // platform's own. Raises Error for a number below 1.
    PortName operator()(int n) const;

  private:
    std::map<int, PortName> names_;
};

// Raises Error unless a port may take this number now: not while it is open
// (current is the number in use), and never one below 1.
void checkPortNumber(bool open, std::int16_t current, std::int16_t number);

} // namespace zorva
