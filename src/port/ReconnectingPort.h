#pragma once

#include "io/SerialPort.h"

namespace zorva {

// The serial port as the program uses it: after the port closed itself
// because its device went away, the next write first opens it again, so that
// a device that comes back (an adapter plugged in again) is used without the
// operator, where the port says the name still stands for that device. Once
// the program opens, closes or renumbers the port itself, that is over. Every
// other call is passed on.
class ReconnectingPort : public PortWrapper {
  public:
    explicit ReconnectingPort(SerialPort& port) : PortWrapper(port) {}

    void setCommPort(std::int16_t number) override;
    void setPortOpen(bool open) override;
    void Output(std::span<const std::uint8_t> bytes) override;

  private:
    void onInnerComm(int commEvent) override;

    // The device went away and the program has not touched the port since.
    bool reconnect_ = false;
};

} // namespace zorva
