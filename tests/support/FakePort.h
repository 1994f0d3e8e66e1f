#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/Error.h"
#include "io/SerialPort.h"
#include "port/LineDrain.h"
#include "port/PortSettings.h"

namespace zorva::test {

// A serial port in memory. Tests say which port numbers exist or are busy,
// feed received bytes, and read back everything written.
class FakePort : public SerialPort {
  public:
    FakePort();

    std::int16_t CommPort() const override { return number_; }
    void setCommPort(std::int16_t number) override;
    std::string Settings() const override { return settings_; }
    void setSettings(const std::string& settings) override;
    bool PortOpen() const override { return open_; }
    void setPortOpen(bool open) override;
    int InBufferCount() override;
    std::vector<std::uint8_t> Input() override;
    void Output(std::span<const std::uint8_t> bytes) override;
    int OutBufferCount() override;
    bool mayReopen() const override { return reopenAllowed; }

    // Test controls.
    std::function<bool(int)> portExists = [](int n) { return n >= 1 && n <= 4; };
    std::function<bool(int)> portBusy = [](int) { return false; };
    bool failWrites = false;
    // Fails just the writes it picks, when set.
    std::function<bool(std::span<const std::uint8_t>)> failWrite;
    void receive(const std::vector<std::uint8_t>& bytes);
    // The device goes away under the open port: the port closes itself and
    // tells EventLost, as a real one does.
    void loseDevice();
    // What mayReopen answers: false for a device whose name may now stand for
    // another one.
    bool reopenAllowed = true;

    // The line: with a speed set, written bytes leave one after another, each
    // with the bits the settings give it (10 at 8,n,1), timed by nowMs;
    // without one they leave at once.
    int baud = 0;
    std::function<std::int64_t()> nowMs;
    // Overrides what OutBufferCount reports, when not negative.
    int fixedQueue = -1;
    // Every write, with the time (µs) its last byte will have left the line.
    std::function<void(std::span<const std::uint8_t>, double doneUs)> onWrite;
    // Every block that Input hands over.
    std::function<void(const std::vector<std::uint8_t>&)> onInput;
    // Closing a port, like a real one, drops what it has received and not yet
    // handed over, and what was queued and not yet on the line: told here.
    std::function<void(int unsentBytes)> onClose;

    // Line statistics since the last resetLine().
    int maxQueued = 0;
    double idleUs = 0; // time the line stood idle between bytes of one stream
    void resetLine();

    std::vector<std::uint8_t> written;             // everything written, in order
    std::vector<std::vector<std::uint8_t>> writes; // one element per Output call
    // False: written and writes stay empty, for runs that write a lot and
    // look at none of it (the fuzzer sends a program byte by byte).
    bool keepWrites = true;
    int opens = 0;
    int closes = 0;

  private:
    std::int16_t number_ = 1;
    std::string settings_ = "9600,n,8,1";
    LineSettings lineSettings_; // settings_ taken apart
    bool open_ = false;
    double nowUs() const { return nowMs ? static_cast<double>(nowMs()) * 1000.0 : 0.0; }
    int queued();

    std::deque<std::uint8_t> incoming_;
    LineDrain line_;
    // The line's idle time counts from its last byte since the last reset.
    bool lineStarted_ = false;
};

} // namespace zorva::test
