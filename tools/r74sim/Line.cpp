/*
 * Paces engine answers and noise onto a non-blocking descriptor. Sender keeps a queue of blocks,
 * and pump writes the front block's due bytes. It then returns when to call again, or reports that
 * the descriptor is full or that the line is down, and the caller must call pump again at nextAt
 * or once the descriptor is writable. lineFreeAt_ carries, across blocks, the time at which the
 * last written byte ends. Noise works out how many bytes it owes since it was switched on and
 * writes that many random ones.
 */
#include "r74sim/Line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace r74sim {

Sender::Sender(Ns byteNs, Logger& logger, std::string prefix)
    : byteNs_(byteNs), logger_(logger), prefix_(std::move(prefix)) {}

void Sender::add(Action&& action, Ns now) {
    Block block;
    block.bytes = std::move(action.bytes);
    block.text = std::move(action.text);
    // Delays and pauses arrive in milliseconds and are kept as nanoseconds; readyAt is absolute,
    // so delayMs 20 at now 1'000'000 gives readyAt 21'000'000.
    block.readyAt = now + action.delayMs * kNsPerMs;
    block.pauseAfter = action.pauseAfter;
    block.pauseNs = action.pauseMs * kNsPerMs;
    blocks_.push_back(std::move(block));
}

void Sender::clear() {
    blocks_.clear();
    // Zero lets the next block start at its own readyAt rather than after bytes that were never
    // sent.
    lineFreeAt_ = 0;
    stalled_ = false;
}

Sender::Result Sender::pump(int fd, Ns now) {
    Result result;
    while (!blocks_.empty()) {
        Block& block = blocks_.front();
        if (!block.started) {
            if (now < block.readyAt) {
                result.nextAt = block.readyAt;
                return result;
            }
            block.started = true;
            // Starting no earlier than lineFreeAt_ keeps one block from overlapping the end of the
            // block before it.
            block.base = std::max(now, lineFreeAt_);
            logger_.line(prefix_ + block.text);
        }
        if (block.pos == block.bytes.size()) {
            blocks_.pop_front();
            continue;
        }
        // The pause happens once, when pos reaches pauseAfter, and the byte clock restarts from
        // that byte, which becomes due pauseNs after the line is free.
        if (block.pauseAfter != 0 && block.pos == block.pauseAfter && !block.paused) {
            block.paused = true;
            block.base = std::max(now, lineFreeAt_) + block.pauseNs;
            block.baseIndex = block.pos;
            logger_.line(prefix_ + "-> pausing for " + std::to_string(block.pauseNs / kNsPerMs) +
                         " ms after " + std::to_string(block.pos) + " bytes");
        }
        Ns due = dueAt(block, block.pos);
        if (now < due) {
            result.nextAt = due;
            return result;
        }
        // end is one past the last byte whose deadline has passed: with base 0, baseIndex 0,
        // byteNs 1000 and now 2500, end is 0 + 2 + 1 = 3, so bytes 0 to 2 go out. Before the
        // pause, nothing past pauseAfter is written.
        std::size_t end = block.bytes.size();
        if (block.pauseAfter != 0 && !block.paused) end = std::min(end, block.pauseAfter);
        if (byteNs_ > 0)
            end = std::min(end, block.baseIndex +
                                    static_cast<std::size_t>((now - block.base) / byteNs_) + 1);
        ssize_t n = write(fd, block.bytes.data() + block.pos, end - block.pos);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                stalled_ = true;
                result.waitWritable = true;
                return result;
            }
            // EIO: nobody has the terminal's other side open; the others: the
            // PC dropped its connection.
            if (errno == EIO || errno == EPIPE || errno == ECONNRESET) {
                result.lineDown = true;
                return result;
            }
            throw SystemError(errnoText("write to the line"));
        }
        block.pos += static_cast<std::size_t>(n);
        // lineFreeAt_ becomes the time the next byte would be due, so a following block or a pause
        // waits for it.
        lineFreeAt_ = dueAt(block, block.pos);
        if (stalled_ && byteNs_ > 0) {
            // After a full queue, carry on at the rate instead of in a burst.
            block.base = now + byteNs_;
            block.baseIndex = block.pos;
            lineFreeAt_ = block.base;
        }
        stalled_ = false;
    }
    return result;
}

void Noise::switchOn(Ns now) {
    on_ = true;
    since_ = now;
    due_ = 0;
    sent_ = 0;
}

Ns Noise::pump(int fd, Ns now) {
    if (!on_) return kNever;
    // With rate 1000 bytes/s and 250 ms since switchOn, 250 bytes are owed.
    const auto owed = static_cast<std::uint64_t>(static_cast<double>(now - since_) *
                                                 static_cast<double>(rate_) / 1e9);
    while (due_ < owed) {
        std::uint8_t block[4096];
        const std::size_t n = std::min<std::uint64_t>(sizeof block, owed - due_);
        for (std::size_t i = 0; i < n; ++i)
            block[i] = static_cast<std::uint8_t>(random_());
        // Because n is counted before the write, bytes the descriptor refuses are never sent
        // later; sent_ counts only what it took.
        due_ += n;
        const ssize_t written = write(fd, block, n);
        if (written > 0) sent_ += static_cast<std::uint64_t>(written);
        if (written < static_cast<ssize_t>(n)) break; // full or gone: the rest is lost
    }
    // Noise is polled every 10 ms, whether or not anything was written.
    return now + kNoiseStepNs;
}

} // namespace r74sim
