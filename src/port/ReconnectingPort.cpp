#include "port/ReconnectingPort.h"

#include "common/Error.h"

namespace zorva {

void ReconnectingPort::onInnerComm(int commEvent) {
    // Told after the port closed itself; one the program opened again
    // meanwhile has nothing to come back to.
    if (commEvent == comm::EventLost && !inner_.PortOpen()) reconnect_ = true;
    PortWrapper::onInnerComm(commEvent);
}

void ReconnectingPort::setCommPort(std::int16_t number) {
    inner_.setCommPort(number);
    reconnect_ = false;
}

void ReconnectingPort::setPortOpen(bool open) {
    reconnect_ = false;
    inner_.setPortOpen(open);
}

void ReconnectingPort::Output(std::span<const std::uint8_t> bytes) {
    if (reconnect_ && !inner_.PortOpen() && inner_.mayReopen()) {
        try {
            inner_.setPortOpen(true);
            reconnect_ = false;
        } catch (const Error&) {
            // Still gone: the write fails with the reason it went.
        }
    }
    inner_.Output(bytes);
}

} // namespace zorva
