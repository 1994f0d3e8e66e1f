#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/SerialPort.h"
#include "link/FrameSplitter.h"
#include "port/PortNames.h"

Q_DECLARE_LOGGING_CATEGORY(lcWire)

namespace zorva {

// The serial port with a trace of the line for service engineers: every
// frame each way, the port opening, closing and failing, its notices, and the
// receiver's and transmitter's states, under the logging category zorva.wire. It is off
// unless switched on the Qt way, QT_LOGGING_RULES="zorva.wire=true", and
// while off it only passes the calls on. Where one process runs several
// machines, each line names its machine.
class QtWireTrace : public PortWrapper {
  public:
    // names: what the port's numbers stand for; machine: empty while the
    // process runs only this one.
    QtWireTrace(SerialPort& port, PortNames names, QString machine = {});

    void setCommPort(std::int16_t number) override;
    void setSettings(const std::string& settings) override;
    void setPortOpen(bool open) override;
    int InBufferCount() override;
    std::vector<std::uint8_t> Input() override;
    void Output(std::span<const std::uint8_t> bytes) override;
    int OutBufferCount() override;

    // The receiver's and transmitter's states, told after every event; a
    // change is traced.
    void states(int stavPr, int stavVy);
    // The port closed itself: the device went away.
    void lost(const QString& description);

  private:
    void onInnerComm(int commEvent) override;
    void onInnerNotice(const std::string& text) override;
    // Runs a port operation; a failure is traced and passed on.
    template <class Operation> auto traced(const char* what, Operation&& operation);
    void log(const QString& text) const;
    // Traces the pieces a splitter gave, each after its arrow.
    void log(const char* arrow, const std::vector<FrameSplitter::Piece>& pieces) const;

    SerialPort& port_; // the port below (inner_)
    PortNames names_;
    QString machine_; // with its separator, or empty
    FrameSplitter sent_{FrameSplitter::Direction::Sent};
    FrameSplitter received_{FrameSplitter::Direction::Received};
    QElapsedTimer clock_;
    int stavPr_ = 0;
    int stavVy_ = 0;
};

} // namespace zorva
