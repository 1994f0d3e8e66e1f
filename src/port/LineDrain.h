#pragma once

#include <cstdint>

namespace zorva {

// A serial line that carries the bytes queued for it one after another at the
// set speed, 10 bits a byte (start bit, 8 data bits, stop bit). It answers
// how many queued bytes the line has not yet carried, where the port itself
// cannot tell: a device that takes everything at once, like a TCP socket.
class LineDrain {
  public:
    // 0 or less: bytes leave at once.
    void setBaud(int baud) { byteUs_ = baud > 0 ? 10.0 * 1e6 / baud : 0.0; }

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
