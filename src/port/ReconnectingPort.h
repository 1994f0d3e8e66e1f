#pragma once

#include "io/SerialPort.h"

namespace zorva {

// The serial port as the program uses it: after the port closed itself
// because its device went away, the next write first opens it again, so that
// a device that comes back (an adapter plugged in again) is used without the
// operator, where the port says the name still stands for that device. Once
// the program opens, closes or renumbers the port itself, that is over. Every
// other call is passed on.
class ReconnectingPort : public SerialPort {
  public:
    explicit ReconnectingPort(SerialPort& port);

    std::int16_t CommPort() const override { return port_.CommPort(); }
    void setCommPort(std::int16_t number) override;
    std::string Settings() const override { return port_.Settings(); }
    void setSettings(const std::string& settings) override { port_.setSettings(settings); }
    bool PortOpen() const override { return port_.PortOpen(); }
    void setPortOpen(bool open) override;
    int InBufferCount() override { return port_.InBufferCount(); }
    std::vector<std::uint8_t> Input() override { return port_.Input(); }
    void Output(std::span<const std::uint8_t> bytes) override;
    int OutBufferCount() override { return port_.OutBufferCount(); }
    bool mayReopen() const override { return port_.mayReopen(); }

  private:
    SerialPort& port_;
    // The device went away and the program has not touched the port since.
    bool reconnect_ = false;
};

} // namespace zorva
