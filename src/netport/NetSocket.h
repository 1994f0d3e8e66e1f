#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zorva {

// How a connection failed, as the platform's socket tells it.
enum class SocketFailure {
    HostNotFound, // the name does not resolve
    Refused,      // nobody listens at the address
    Closed,       // the far end closed the connection
    Other,        // anything else (a stall too); the platform's text says what
};

// What the network port is handed by the platform: one TCP connection at a
// time, a steady clock and one alarm. The platform tells the port what
// happens through NetPort's on...() calls; only connectTo() may tell a
// failure from inside itself (an address that cannot be reached at all).
class NetSocket {
  public:
    virtual ~NetSocket() = default;

    // Starts connecting, after dropping any connection there is; answered by
    // NetPort::onConnected() or onFailed(). A connection whose sent bytes
    // stay unacknowledged for unansweredMs shall fail.
    virtual void connectTo(const std::string& host, std::uint16_t port, int unansweredMs) = 0;
    // Sends on the connection that stands.
    virtual void send(std::span<const std::uint8_t> bytes) = 0;
    // Drops the connection or the attempt at once, telling nothing.
    virtual void abort() = 0;

    // Microseconds on a steady clock.
    virtual double nowUs() const = 0;
    // Calls NetPort::onAlarm() once, ms from now; a later call replaces the
    // earlier one, and a negative ms cancels it.
    virtual void setAlarm(int ms) = 0;
};

} // namespace zorva
