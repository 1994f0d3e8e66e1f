#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "netport/NetSocket.h"
#include "support/FakePort.h"
#include "support/VirtualClock.h"

namespace zorva {
class NetPort;
}

namespace zorva::test {

// A serial device server in virtual time, with the network port's socket in
// front of it and a serial line (a FakePort, with an R74Model on it) behind.
// As a telnet server with COM Port Control it answers option negotiation and
// sets its line from the client's settings; as a raw TCP server it passes
// bytes as they come. Each can be told to misbehave. Everything it tells the
// port arrives a moment later, never from inside the port's own call. Its
// telnet is read here from the byte layout, not with the program's own code.
class FakeDeviceServer : public NetSocket {
  public:
    FakeDeviceServer(VirtualClock& clock, FakePort& line);

    // The port it serves; set once the port exists.
    NetPort* port = nullptr;

    // Behaviour.
    bool telnet = true;                    // telnet with COM Port Control, else raw TCP
    bool known = true;                     // false: its name does not resolve
    bool reachable = true;                 // false: an attempt to connect never hears back
    bool listening = true;                 // false: the connection is refused
    bool answers = true;                   // false: a connection comes up, then nothing is answered
    bool comPort = true;                   // false: DONT COM-PORT-OPTION
    bool binary = true;                    // false: DONT BINARY and WONT BINARY
    std::optional<std::uint32_t> lineBaud; // the speed it sets, whatever is asked
    std::optional<std::uint8_t> parityAnswer; // a parity answered, and not set
    int latencyMs = 1;

    // Ends the connection from its side.
    void drop();

    // What it saw.
    int connects = 0;
    std::string host;
    std::uint16_t tcpPort = 0;
    int unansweredMs = 0;
    std::vector<std::uint8_t> controls; // SET-CONTROL values, in order
    bool lineSet = false;               // all four settings applied since connecting
    int dataBeforeLineSet = 0;          // data bytes that crossed the line before that

    // NetSocket.
    void connectTo(const std::string& toHost, std::uint16_t toPort, int unanswered) override;
    void send(std::span<const std::uint8_t> bytes) override;
    void abort() override;
    double nowUs() const override { return static_cast<double>(clock_.now()) * 1000.0; }
    void setAlarm(int ms) override;

  private:
    enum class State { Data, Command, Option, Sub, SubIac };
    // Tells the port later, unless the connection has gone by then.
    void later(std::function<void(NetPort&)> tell);
    void reply(std::vector<std::uint8_t> bytes);
    void option(std::uint8_t verb, std::uint8_t option);
    void subnegotiation();
    void toLine(std::uint8_t byte);
    void flushLine();
    void applyLine();
    void fromLine();

    VirtualClock& clock_;
    FakePort& line_;
    bool connected_ = false;
    std::uint64_t session_ = 0; // a new one for each connection; a late word for an old one is lost
    std::uint64_t alarm_ = 0;   // the alarm in force
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    std::vector<std::uint8_t> toLine_; // data read from the client, for the line
    // The line's settings as last set: speed, data bits, RFC 2217 parity and stop bits.
    std::uint32_t baud_ = 9600;
    std::uint8_t dataBits_ = 8, parity_ = 1, stopBits_ = 1;
    int settingsSet_ = 0; // bit per setting applied since connecting
};

} // namespace zorva::test
