/*
 * Implements the in-memory port. Opening asks the test's portExists and portBusy hooks first, and
 * each open and each close is counted. Output records the bytes and queues them on a LineDrain,
 * which times their departure from nowMs and baud. Input hands over what receive stored and
 * empties it. The hooks onWrite, onInput and onClose let a test watch each of these steps.
 */
#include "support/FakePort.h"

#include <algorithm>

#include "port/PortSettings.h"

namespace zorva::test {

FakePort::FakePort() = default;

void FakePort::setCommPort(std::int16_t number) {
    if (open_) throw Error(err::PortAlreadyOpen, src::Port, "Port already open");
    if (number < 1) throw Error(err::InvalidPortNumber, src::Port, "Invalid port number");
    number_ = number;
}

void FakePort::setSettings(const std::string& settings) {
    lineSettings_ = parseSettings(settings);
    settings_ = settings;
}

void FakePort::setPortOpen(bool open) {
    // Setting the state the port already has does nothing, so a second close neither counts nor
    // calls onClose.
    if (open == open_) return;
    if (open) {
        if (!portExists(number_)) {
            throw Error(err::InvalidPortNumber, src::Port,
                        "COM" + std::to_string(number_) + " does not exist");
        }
        if (portBusy(number_)) {
            throw Error(err::PortNotAvailable, src::Port,
                        "COM" + std::to_string(number_) + " is used by another program");
        }
        ++opens;
    } else {
        ++closes;
        incoming_.clear();
        // Counted before the line is cleared, so onClose learns how many queued bytes the close
        // drops.
        const int unsent = queued();
        line_.clear();
        if (onClose) onClose(unsent);
    }
    open_ = open;
}

int FakePort::InBufferCount() {
    return open_ ? static_cast<int>(incoming_.size()) : 0;
}

std::vector<std::uint8_t> FakePort::Input() {
    if (!open_) return {};
    std::vector<std::uint8_t> out(incoming_.begin(), incoming_.end());
    incoming_.clear();
    if (onInput) onInput(out);
    return out;
}

void FakePort::Output(std::span<const std::uint8_t> bytes) {
    if (!open_) throw Error(err::PortNotOpen, src::Port, "Port is not open");
    if (failWrites || (failWrite && failWrite(bytes)))
        throw Error(err::PortWriteFailed, src::Port, "Write failed");
    if (keepWrites) {
        written.insert(written.end(), bytes.begin(), bytes.end());
        writes.emplace_back(bytes.begin(), bytes.end());
    }
    // The speed comes from the baud field rather than the parsed settings, so a test sets the
    // timing on its own.
    LineSettings line = lineSettings_;
    line.baud = baud;
    line_.setLine(line);
    const double idle = line_.queue(static_cast<std::int64_t>(bytes.size()), nowUs());
    // Idle time is added only once a non-empty write has started the line since resetLine, so the
    // wait before the very first byte never counts.
    if (lineStarted_) idleUs += idle;
    lineStarted_ = lineStarted_ || !bytes.empty();
    maxQueued = std::max(maxQueued, queued());
    if (onWrite) onWrite(bytes, line_.freeAtUs());
}

int FakePort::queued() {
    return line_.queued(nowUs());
}

int FakePort::OutBufferCount() {
    // Any non-negative fixedQueue hides the real queue, including zero.
    return fixedQueue >= 0 ? fixedQueue : queued();
}

void FakePort::resetLine() {
    maxQueued = 0;
    idleUs = 0;
    lineStarted_ = false;
}

void FakePort::loseDevice() {
    setPortOpen(false);
    if (OnComm) OnComm(comm::EventLost);
}

void FakePort::receive(const std::vector<std::uint8_t>& bytes) {
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
}

} // namespace zorva::test
