#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "port/PortSettings.h"

namespace zorva {

// The byte values of telnet (RFC 854, 855, 856, 858) and of its COM Port
// Control option (RFC 2217), all in one place.
namespace telnet {
inline constexpr std::uint8_t Iac = 255;  // interpret as command; doubled in data
inline constexpr std::uint8_t Dont = 254; // asks the peer to stop using an option
inline constexpr std::uint8_t Do = 253;   // asks the peer to use an option
inline constexpr std::uint8_t Wont = 252; // refuses or stops using an option
inline constexpr std::uint8_t Will = 251; // offers or agrees to use an option
inline constexpr std::uint8_t Sb = 250;   // starts a subnegotiation
inline constexpr std::uint8_t Se = 240;   // ends a subnegotiation

inline constexpr std::uint8_t OptBinary = 0;          // 8-bit data, no CR stuffing
inline constexpr std::uint8_t OptSuppressGoAhead = 3; // full duplex, no GA
inline constexpr std::uint8_t OptComPort = 44;        // COM Port Control

// COM Port Control commands from the client; the server answers each with
// the same number plus ServerOffset.
namespace comport {
inline constexpr std::uint8_t SetBaudRate = 1;
inline constexpr std::uint8_t SetDataSize = 2;
inline constexpr std::uint8_t SetParity = 3;
inline constexpr std::uint8_t SetStopSize = 4;
inline constexpr std::uint8_t SetControl = 5;
inline constexpr std::uint8_t ServerOffset = 100;

inline constexpr std::uint8_t ParityNone = 1;
inline constexpr std::uint8_t ParityOdd = 2;
inline constexpr std::uint8_t ParityEven = 3;
inline constexpr std::uint8_t ParityMark = 4;
inline constexpr std::uint8_t ParitySpace = 5;

inline constexpr std::uint8_t StopOne = 1;
inline constexpr std::uint8_t StopTwo = 2;
inline constexpr std::uint8_t StopOneAndHalf = 3;

inline constexpr std::uint8_t ControlNoFlow = 1; // no flow control
inline constexpr std::uint8_t ControlDtrOn = 8;
inline constexpr std::uint8_t ControlRtsOn = 11;
} // namespace comport
} // namespace telnet

// The client side of a telnet connection with COM Port Control, as bytes in
// and bytes out: it escapes what the program writes, takes the program's data
// out of what arrives, answers option negotiation, and sets the far line from
// the port's settings once the server has agreed to the option.
//
// The server has agreed once it uses BINARY both ways and COM Port Control,
// and has answered each setting with the value it set. Until then nothing
// that arrives is data for the program (it crossed a line not yet set); a
// server that refuses one of those options, or answers a setting other than
// the speed with another value, has refused for good. Everything the client
// does not use (other options, notifications, other commands) is swallowed,
// never passed on as data.
class ComPortClient {
  public:
    enum class Agreement { Waiting, Agreed, Refused };

    // What the client sends first: it offers COM Port Control and binary
    // mode both ways, and asks the server to drop go-aheads. The line is set
    // as soon as the server agrees to COM Port Control.
    std::vector<std::uint8_t> start(const LineSettings& line);

    // Sets the far line anew (the port opened again on a connection that
    // stands); the agreement then waits for the new answers. Returns what to
    // send now: nothing before the server has agreed to COM Port Control.
    std::vector<std::uint8_t> setLine(const LineSettings& line);

    // Program bytes as they go on the connection: every 0xFF doubled.
    static void escape(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

    // Takes bytes from the connection, in pieces of any size: the program's
    // bytes go to data, the answers to send back to reply.
    void receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& data,
                 std::vector<std::uint8_t>& reply);

    Agreement agreement() const;
    // What the server refused, for a message after its address, such as
    // "refuses BINARY" or "does not take the parity e (it answered n)";
    // empty unless it has.
    const std::string& refusal() const { return refusal_; }
    // The first thing the server has not answered yet, for a message after
    // its address, such as "does not answer COM-PORT-OPTION"; empty once
    // everything is answered.
    std::string awaited() const;
    // The speed the server last said its line runs at, if it said.
    std::optional<std::uint32_t> serverBaud() const { return serverBaud_; }

    // The commands that set a line, each a complete subnegotiation: the four
    // settings, then no flow control and DTR and RTS on, as a local port
    // opens.
    static std::vector<std::uint8_t> lineCommands(const LineSettings& line);

  private:
    // One side of one option: in use, and whether we asked and wait for the answer.
    struct Side {
        bool enabled = false;
        bool asked = false;
    };
    enum class State { Data, Command, Option, Sub, SubIac };

    void negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply);
    void subnegotiation();
    // Sends the wanted line's commands into out and waits for their answers.
    void sendLine(std::vector<std::uint8_t>& out);
    void refuse(std::string what);

    std::array<Side, 256> ours_{};   // options we use (WILL / WONT)
    std::array<Side, 256> theirs_{}; // options the server uses (DO / DONT)
    std::optional<LineSettings> wanted_;
    // The settings sent and not yet answered, by their command's number.
    std::array<bool, telnet::comport::SetStopSize + 1> unanswered_{};
    std::optional<std::uint32_t> serverBaud_;
    std::string refusal_;

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    // A subnegotiation's bytes, option first; long ones are cut short, as
    // nothing we read is longer.
    std::vector<std::uint8_t> sub_;
};

} // namespace zorva
