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
    parseSettings(settings);
    settings_ = settings;
}

void FakePort::setPortOpen(bool open) {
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
        const int unsent = queued();
        departures_.clear();
        lineFreeAt_ = -1;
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
    const double now = nowUs();
    const double byteUs = baud > 0 ? 10.0 * 1e6 / baud : 0.0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (lineFreeAt_ >= 0 && lineFreeAt_ < now) idleUs += now - lineFreeAt_;
        const double start = lineFreeAt_ > now ? lineFreeAt_ : now;
        lineFreeAt_ = start + byteUs;
        if (byteUs > 0) departures_.push_back(lineFreeAt_);
    }
    maxQueued = std::max(maxQueued, queued());
    if (onWrite) onWrite(bytes, lineFreeAt_);
}

int FakePort::queued() {
    const double now = nowUs();
    while (!departures_.empty() && departures_.front() <= now)
        departures_.pop_front();
    return static_cast<int>(departures_.size());
}

int FakePort::OutBufferCount() {
    return fixedQueue >= 0 ? fixedQueue : queued();
}

void FakePort::resetLine() {
    maxQueued = 0;
    idleUs = 0;
    lineFreeAt_ = -1;
}

void FakePort::loseDevice() {
    setPortOpen(false);
    if (OnComm) OnComm(comm::EventLost);
}

void FakePort::receive(const std::vector<std::uint8_t>& bytes) {
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
}

} // namespace zorva::test
