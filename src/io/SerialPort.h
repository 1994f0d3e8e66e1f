#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zorva {

// The settings text a port has until it is given another one.
inline constexpr const char* DefaultSettings = "9600,n,8,1";

// The serial port as the program relies on it. Every failing operation raises
// zorva::Error. All calls come from the one user-interface thread.
class SerialPort {
  public:
    virtual ~SerialPort() = default;

    // The port number that the next open uses. Shall raise Error when set
    // while the port is open or to a number below 1.
    virtual std::int16_t CommPort() const = 0;
    virtual void setCommPort(std::int16_t number) = 0;

    // Speed, parity letter, data bits, stop bits: "9600,n,8,1". Shall raise
    // Error for a text that is not of that form; applied at the next open.
    virtual std::string Settings() const = 0;
    virtual void setSettings(const std::string& settings) = 0;

    // Setting true opens the port named by CommPort with Settings; shall raise
    // Error when the port does not exist or another program holds it.
    virtual bool PortOpen() const = 0;
    virtual void setPortOpen(bool open) = 0;

    // Received bytes waiting; 0 while the port is closed.
    virtual int InBufferCount() = 0;
    // All waiting bytes, oldest first; they leave the port's buffer.
    virtual std::vector<std::uint8_t> Input() = 0;
    // Queues exactly these bytes and returns at once; shall raise Error when
    // the port is not open or the bytes cannot all be queued.
    virtual void Output(std::span<const std::uint8_t> bytes) = 0;
    // Bytes queued and not yet on the line.
    virtual int OutBufferCount() = 0;

    // After the port closed itself because its device went away (EventLost):
    // whether the name may be opened again for the same device. False where
    // it may now stand for another one, such as a pseudo-terminal that hung
    // up, whose number goes to the next terminal anybody opens.
    virtual bool mayReopen() const { return true; }

    // OnComm: the port calls this with the event code (1008: receive buffer
    // overflow). Set by the program.
    std::function<void(int CommEvent)> OnComm;
};

// OnComm event codes. The program acts on EventRxOver and EventLost; the
// others only show in the wire trace.
namespace comm {
inline constexpr int EventBreak = 1001;    // the far end held the line in break
inline constexpr int EventFrame = 1004;    // a byte came without its stop bit
inline constexpr int EventOverrun = 1006;  // the hardware lost bytes before the driver took them
inline constexpr int EventRxOver = 1008;   // received bytes were lost
inline constexpr int EventRxParity = 1009; // a byte failed its parity check
// The port closed itself: its device went away (adapter pulled, far end hung
// up). Outside the classic codes, which have no such event.
inline constexpr int EventLost = 2001;
} // namespace comm

} // namespace zorva
