#pragma once

#include <string>
#include <utility>

namespace zorva {

// A port as one value: what a port number stands for, and what is opened,
// traced and named in messages. One of
// - COMn, a port of Windows by its own name;
// - a device path (a USB adapter, /dev/serial/by-id/..., a pseudo-terminal);
// - rfc2217://HOST:PORT or tcp://HOST:PORT, a machine on a serial device
//   server.
class PortName {
  public:
    PortName() = default;
    explicit PortName(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    // Written as an address: the network port opens it, and checks it then.
    bool onNetwork() const { return text_.find("://") != std::string::npos; }

    bool operator==(const PortName&) const = default;

  private:
    std::string text_;
};

} // namespace zorva
