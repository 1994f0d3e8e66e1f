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

Q_DECLARE_LOGGING_CATEGORY(lcWire)

namespace zorva {

// The serial port with a trace of the line for service engineers: every
// frame each way, the port opening, closing and failing, and the receiver's
// and transmitter's states, under the logging category zorva.wire. It is off
// unless switched on the Qt way, QT_LOGGING_RULES="zorva.wire=true", and
// while off it only passes the calls on.
class QtWireTrace : public SerialPort {
  public:
    explicit QtWireTrace(SerialPort& port);

    std::int16_t CommPort() const override { return port_.CommPort(); }
    void setCommPort(std::int16_t number) override;
    std::string Settings() const override { return port_.Settings(); }
    void setSettings(const std::string& settings) override;
    bool PortOpen() const override { return port_.PortOpen(); }
    void setPortOpen(bool open) override;
    int InBufferCount() override;
    std::vector<std::uint8_t> Input() override;
    void Output(std::span<const std::uint8_t> bytes) override;
    int OutBufferCount() override;
    bool mayReopen() const override { return port_.mayReopen(); }

    // The receiver's and transmitter's states, told after every event; a
    // change is traced.
    void states(int stavPr, int stavVy);
    // The port closed itself: the device went away.
    void lost(const QString& description);

  private:
    // Runs a port operation; a failure is traced and passed on.
    template <class Operation> auto traced(const char* what, Operation&& operation);
    void log(const QString& text) const;
    // Traces the pieces a splitter gave, each after its arrow.
    void log(const char* arrow, const std::vector<FrameSplitter::Piece>& pieces) const;

    SerialPort& port_;
    FrameSplitter sent_{FrameSplitter::Direction::Sent};
    FrameSplitter received_{FrameSplitter::Direction::Received};
    QElapsedTimer clock_;
    int stavPr_ = 0;
    int stavVy_ = 0;
};

} // namespace zorva
