#include "support/FakePort.h"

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
    if (failWrites) throw Error(err::PortWriteFailed, src::Port, "Write failed");
    written.insert(written.end(), bytes.begin(), bytes.end());
    writes.emplace_back(bytes.begin(), bytes.end());
    queued_ += bytes.size();
}

void FakePort::receive(const std::vector<std::uint8_t>& bytes) {
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
}

void FakePort::drain(std::size_t n) {
    queued_ = n >= queued_ ? 0 : queued_ - n;
}

} // namespace zorva::test
