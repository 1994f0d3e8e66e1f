#include "port/ReconnectingPort.h"

#include "common/Error.h"

namespace zorva {

ReconnectingPort::ReconnectingPort(SerialPort& port) : port_(port) {
    port_.OnComm = [this](int commEvent) {
        // Told after the port closed itself; one the program opened again
        // meanwhile has nothing to come back to.
        if (commEvent == comm::EventLost && !port_.PortOpen()) reconnect_ = true;
        if (OnComm) OnComm(commEvent);
    };
}

void ReconnectingPort::setCommPort(std::int16_t number) {
    port_.setCommPort(number);
    reconnect_ = false;
}

void ReconnectingPort::setPortOpen(bool open) {
    reconnect_ = false;
    port_.setPortOpen(open);
}

void ReconnectingPort::Output(std::span<const std::uint8_t> bytes) {
    if (reconnect_ && !port_.PortOpen() && port_.mayReopen()) {
        try {
            port_.setPortOpen(true);
            reconnect_ = false;
        } catch (const Error&) {
            // Still gone: the write fails with the reason it went.
        }
    }
    port_.Output(bytes);
}

} // namespace zorva
