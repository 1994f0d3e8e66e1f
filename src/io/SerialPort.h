#pragma once

#include <cassert>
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
    // overflow). Set by its one user: the program, or the port that wraps
    // this one (PortWrapper).
    std::function<void(int CommEvent)> OnComm;
    // What a service engineer may want to know about the line, such as a
    // device server running it at another speed; the wire trace shows it.
    std::function<void(const std::string&)> onNotice;
};

// A port that wraps another: every call is passed on unless overridden, and
// the inner port's events and notices come to onInnerComm and onInnerNotice,
// which pass them on. The one
// way to wrap a port, so that each wrapper hears the port below it and is
// heard by whoever uses it, and a port is never taken from under a wrapper.
class PortWrapper : public SerialPort {
  public:
    explicit PortWrapper(SerialPort& inner) : inner_(inner) {
        assert(!inner_.OnComm && "a port has one user");
        inner_.OnComm = [this](int commEvent) { onInnerComm(commEvent); };
        inner_.onNotice = [this](const std::string& text) { onInnerNotice(text); };
    }
    ~PortWrapper() override {
        inner_.OnComm = nullptr;
        inner_.onNotice = nullptr;
    }
    PortWrapper(const PortWrapper&) = delete;
    PortWrapper& operator=(const PortWrapper&) = delete;

    std::int16_t CommPort() const override { return inner_.CommPort(); }
    void setCommPort(std::int16_t number) override { inner_.setCommPort(number); }
    std::string Settings() const override { return inner_.Settings(); }
    void setSettings(const std::string& settings) override { inner_.setSettings(settings); }
    bool PortOpen() const override { return inner_.PortOpen(); }
    void setPortOpen(bool open) override { inner_.setPortOpen(open); }
    int InBufferCount() override { return inner_.InBufferCount(); }
    std::vector<std::uint8_t> Input() override { return inner_.Input(); }
    void Output(std::span<const std::uint8_t> bytes) override { inner_.Output(bytes); }
    int OutBufferCount() override { return inner_.OutBufferCount(); }
    bool mayReopen() const override { return inner_.mayReopen(); }

  protected:
    // An event of the inner port.
    virtual void onInnerComm(int commEvent) {
        if (OnComm) OnComm(commEvent);
    }
    // A notice of the inner port.
    virtual void onInnerNotice(const std::string& text) {
        if (onNotice) onNotice(text);
    }

    SerialPort& inner_;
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
