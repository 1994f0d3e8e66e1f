#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorva {

// The frames of one direction of the line, put together from the bytes as
// they pass, however they are split into reads and writes, for the trace of
// the line. What the program sends is split as each frame's header announces
// it. What it receives is split and checked by the decoder's own rules
// (Dekodovat, PR_KSUM, the completeness test), so that the trace names the
// frames the link takes: what comes before a start byte goes as one piece, a
// frame of an unknown type is its start byte and what follows it up to the
// next one, ACK and NAK are six bytes, and a data frame is its length field
// plus 23 bytes, given up when the line falls quiet before it is whole.
class FrameSplitter {
  public:
    enum class Direction { Sent, Received };
    explicit FrameSplitter(Direction direction) : direction_(direction) {}

    // A frame, or bytes that make none.
    struct Piece {
        std::vector<std::uint8_t> bytes;
        // Its kind, length and check as the receiving side sees it, and its
        // bytes in hex, a long frame's shortened to its head and tail.
        std::string description;
    };

    // The pieces that bytes read or written at atMs (on any steady clock, in
    // ms) complete, in order. Passing no bytes gives up a received data frame
    // on which the line has been quiet long enough.
    std::vector<Piece> feed(std::span<const std::uint8_t> bytes, std::int64_t atMs);

  private:
    // The size of the piece at the head of rest; 0 while it is not whole.
    std::size_t pieceSize(std::span<const std::uint8_t> rest) const;
    // The piece of this size at the head of rest.
    Piece piece(std::span<const std::uint8_t> rest, std::size_t size, bool givenUp = false) const;

    Direction direction_;
    std::vector<std::uint8_t> pending_;
    std::int64_t lastMs_ = 0; // when bytes last came
};

} // namespace zorva
