#pragma once

#include <cstdint>

#include "port/PortSettings.h"

namespace zorva {

// A serial line that carries the bytes queued for it one after another at the
// set speed, each with its start bit, data bits, parity bit and stop bits
// (10 bits at 8,n,1, 12 at 8,e,2). It answers
// how many queued bytes the line has not yet carried, where the port itself
// cannot tell: a device that takes everything at once, like a TCP socket.
class LineDrain {
  public:
    // A speed of 0 or less: bytes leave at once.
    void setLine(const LineSettings& line) {
        byteUs_ = line.baud > 0 ? line.bitsPerChar() * 1e6 / line.baud : 0.0;
    }

    // Queues bytes at nowUs, behind what the line still carries. Returns how
    // long the line stood idle before them since its last byte (0 for the
    // first bytes after clear()).
    double queue(std::int64_t count, double nowUs);
    // Bytes queued and not yet carried at nowUs.
    int queued(double nowUs) const;
    // When the line will have carried everything queued so far; negative
    // after clear() until the next bytes.
    double freeAtUs() const { return freeAtUs_; }
    // Drops whatever is queued, as closing a port does.
    void clear() { freeAtUs_ = -1; }

  private:
    double byteUs_ = 0;
    double freeAtUs_ = -1;
};

} // namespace zorva
