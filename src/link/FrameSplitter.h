#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorva {

// The frames of one direction of the line, put together from the bytes as
// they pass, however they are split into reads and writes. For the trace of
// the line: the link itself reads frames from its receive buffer.
class FrameSplitter {
  public:
    // Complete frames, and runs of bytes before a start byte, in order.
    std::vector<std::vector<std::uint8_t>> feed(std::span<const std::uint8_t> bytes);

  private:
    std::vector<std::uint8_t> pending_;
};

// A frame for the trace: kind, length, check, and its bytes in hex, a long
// frame's shortened to its head and tail. Bytes that do not begin with a
// start byte are said to be bytes before one.
std::string describeFrame(std::span<const std::uint8_t> bytes);

} // namespace zorva
