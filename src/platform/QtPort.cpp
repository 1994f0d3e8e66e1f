#include "platform/QtPort.h"

namespace zorva {

QtPort::QtPort(PortNames names, QObject* parent)
    : QObject(parent), names_(std::move(names)), local_(names_), net_(names_) {
    // The two ports are this one's own: it is the one user of their events,
    // and only the port in use speaks for the program.
    for (SerialPort* port : {static_cast<SerialPort*>(&local_), static_cast<SerialPort*>(&net_)}) {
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

// Both ports keep the number and the settings, so that either can open with
// them. A new number also drops the connection the network port may keep
// for reopening the old one, so that no connection is left behind when the
// other port takes over.
void QtPort::setCommPort(std::int16_t number) {
    active_->setCommPort(number);
    for (SerialPort* port : {static_cast<SerialPort*>(&local_), static_cast<SerialPort*>(&net_)})
        if (port != active_) port->setCommPort(number);
}

void QtPort::setSettings(const std::string& settings) {
    local_.setSettings(settings);
    net_.setSettings(settings);
}

// Which port serves is settled only while it is closed: the number and what
// it stands for cannot change under an open port.
void QtPort::setPortOpen(bool open) {
    if (open && !active_->PortOpen())
        active_ = name().onNetwork() ? static_cast<SerialPort*>(&net_) : &local_;
    active_->setPortOpen(open);
}

} // namespace zorva
