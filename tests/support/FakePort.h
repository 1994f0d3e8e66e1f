#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/Error.h"
#include "port/CommPort.h"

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
    int OutBufferCount() override { return static_cast<int>(queued_); }

    // Test controls.
    std::function<bool(int)> portExists = [](int n) { return n >= 1 && n <= 4; };
    std::function<bool(int)> portBusy = [](int) { return false; };
    bool failWrites = false;
    void receive(const std::vector<std::uint8_t>& bytes);
    // Lets n queued bytes go out on the line.
    void drain(std::size_t n);

    std::vector<std::uint8_t> written;             // everything written, in order
    std::vector<std::vector<std::uint8_t>> writes; // one element per Output call
    int opens = 0;
    int closes = 0;

  private:
    std::int16_t number_ = 1;
    std::string settings_ = "9600,n,8,1";
    bool open_ = false;
    std::deque<std::uint8_t> incoming_;
    std::size_t queued_ = 0;
};

} // namespace zorva::test
