#pragma once

// What goes out on a line: the engine's answers paced at the line's speed,
// and noise. Both write to a non-blocking descriptor, a pseudo-terminal or a
// TCP connection.

#include "r74sim/Engine.h"
#include "r74sim/System.h"

#include <deque>
#include <random>

namespace r74sim {

// What goes out, in order, each block at its time and, when paced, each byte
// at an absolute deadline so that the rate does not drift. Called late, it
// writes at once every byte that is due.
class Sender {
  public:
    // byteNs: the time of one byte on the line, 0 for at once. Log lines are
    // headed by prefix.
    Sender(Ns byteNs, Logger& logger, std::string prefix = "");

    void add(Action&& action, Ns now);
    // Forgets everything not yet written: the line is gone.
    void clear();

    struct Result {
        Ns nextAt = kNever;        // when there is something to write again
        bool waitWritable = false; // the queue to the other side is full
        bool lineDown = false;     // nobody holds the other side
    };

    Result pump(int fd, Ns now);

  private:
    struct Block {
        Bytes bytes;
        std::string text;
        Ns readyAt = 0;
        std::size_t pauseAfter = 0;
        Ns pauseNs = 0;
        bool started = false;
        bool paused = false;
        std::size_t pos = 0;
        Ns base = 0; // when byte baseIndex is due
        std::size_t baseIndex = 0;
    };

    Ns dueAt(const Block& block, std::size_t index) const {
        return block.base + static_cast<Ns>(index - block.baseIndex) * byteNs_;
    }

    Ns byteNs_;
    Logger& logger_;
    std::string prefix_;
    std::deque<Block> blocks_;
    Ns lineFreeAt_ = 0;
    bool stalled_ = false;
};

// Random bytes at a steady rate while switched on, written straight to the
// line: they land between answers and inside them, as noise on a real line
// would. What the other side cannot take at once is dropped, as on a line.
class Noise {
  public:
    explicit Noise(std::uint64_t bytesPerSecond) : rate_(bytesPerSecond) {}

    bool on() const { return on_; }
    std::uint64_t sent() const { return sent_; }
    void switchOn(Ns now);
    void switchOff() { on_ = false; }

    // Writes what is due; returns when to come back.
    Ns pump(int fd, Ns now);

  private:
    static constexpr Ns kNoiseStepNs = 10 * kNsPerMs;
    std::uint64_t rate_;
    bool on_ = false;
    Ns since_ = 0;
    std::uint64_t due_ = 0;  // bytes owed since switched on
    std::uint64_t sent_ = 0; // bytes the other side took
    std::minstd_rand random_{74};
};

} // namespace r74sim
