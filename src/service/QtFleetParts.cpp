#include "service/QtFleetParts.h"

#include "platform/QtCommPort.h"
#include "platform/QtNetPort.h"
#include "platform/QtWireTrace.h"

namespace zorva {

namespace {

class QtMachineParts : public MachineParts {
  public:
    QtMachineParts(QtTimerDriver& timers, PortNames names, const std::string& machine)
        : timers_(timers.addMachine()) {
        const QString name = QString::fromStdString(machine);
        const auto lost = [this](const QString& why) {
            if (wire_) wire_->lost(why);
        };
        if (names(1).onNetwork()) {
            auto* net = new QtNetPort(names);
            port_.reset(net);
            signals_ = QObject::connect(net, &QtNetPort::portLost, lost);
        } else {
            auto* local = new QtCommPort(names);
            port_.reset(local);
            signals_ = QObject::connect(local, &QtCommPort::portLost, lost);
        }
        // The trace costs a call a poll for each machine: it is there when
        // it is switched on (QT_LOGGING_RULES="zorva.wire=true") at the start.
        if (lcWire().isDebugEnabled()) wire_ = std::make_unique<QtWireTrace>(*port_, names, name);
    }
    ~QtMachineParts() override { QObject::disconnect(signals_); }

    SerialPort& port() override { return wire_ ? *wire_ : *port_; }
    TimerDriver& timers() override { return *timers_; }
    void onTick(std::function<void(TimerId)> tick) override { timers_->fire = std::move(tick); }
    void afterEvent(const LinkState& s) override {
        if (wire_) wire_->states(s.StavPr, s.StavVy);
    }

  private:
    std::unique_ptr<TimerSchedule::Machine> timers_;
    std::unique_ptr<SerialPort> port_;
    std::unique_ptr<QtWireTrace> wire_;
    QMetaObject::Connection signals_;
};

} // namespace

std::unique_ptr<MachineParts> QtFleetParts::parts(const fleet::MachineConfig& machine) {
    // The machine's port is its port 1: COMn as this computer names it, or
    // the device or address itself.
    PortNames names = base_;
    const std::string& port = machine.port;
    if (port.size() > 3 && port.compare(0, 3, "COM") == 0)
        names.pin(1, base_(std::stoi(port.substr(3))));
    else
        names.pin(1, PortName(port));
    return std::make_unique<QtMachineParts>(timers_, names, machine.name);
}

} // namespace zorva
