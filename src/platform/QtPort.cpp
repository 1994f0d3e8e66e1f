#include "platform/QtPort.h"

#include "netport/NetAddress.h"
#include "port/PortDevice.h"

namespace zorva {

QtPort::QtPort(QObject* parent) : QObject(parent) {
    for (SerialPort* port : {static_cast<SerialPort*>(&local_), static_cast<SerialPort*>(&net_)}) {
        // Only the port in use speaks for the program.
        port->OnComm = [this, port](int commEvent) {
            if (port == active_ && OnComm) OnComm(commEvent);
        };
        port->onNotice = [this, port](const std::string& text) {
            if (port == active_ && onNotice) onNotice(text);
        };
    }
    connect(&local_, &QtCommPort::portLost, this, &QtPort::portLost);
    connect(&net_, &QtNetPort::portLost, this, &QtPort::portLost);
}

// Both ports keep the number and the settings, so that either can open with them.
void QtPort::setCommPort(std::int16_t number) {
    active_->setCommPort(number);
    for (SerialPort* port : {static_cast<SerialPort*>(&local_), static_cast<SerialPort*>(&net_)})
        if (port != active_) port->setCommPort(number);
}

void QtPort::setSettings(const std::string& settings) {
    local_.setSettings(settings);
    net_.setSettings(settings);
}

void QtPort::setPortOpen(bool open) {
    if (open && !active_->PortOpen()) {
        SerialPort* wanted = parseNetAddress(portDevice(CommPort())) ? static_cast<SerialPort*>(&net_)
                                                                     : &local_;
        // The other one may hold a connection kept for reopening; it is not
        // wanted now.
        if (wanted != active_) active_->setPortOpen(false);
        active_ = wanted;
    }
    active_->setPortOpen(open);
}

} // namespace zorva
