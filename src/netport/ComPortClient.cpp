// A small telnet client for serial device servers: only what COM Port Control
// needs. The far end may send anything telnet allows; whatever we do not use
// is refused or dropped so that it can never reach the program as data.

#include "netport/ComPortClient.h"

namespace zorva {

using namespace telnet;

namespace {

// Longer than any subnegotiation we read (a speed is 4 bytes).
constexpr std::size_t kMaxSub = 64;

// Options we use on our side, and options we let the server use.
bool weUse(std::uint8_t option) {
    return option == OptBinary || option == OptSuppressGoAhead || option == OptComPort;
}
bool theyMayUse(std::uint8_t option) {
    return option == OptBinary || option == OptSuppressGoAhead;
}

// A byte at a time: GCC 12's optimiser takes an initializer list inserted
// into a small vector for an overflow (-Warray-bounds), wrongly.
template <class... Bytes> void put(std::vector<std::uint8_t>& out, Bytes... bytes) {
    (out.push_back(bytes), ...);
}

void command(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
    put(out, Iac, verb, option);
}

void subCommand(std::vector<std::uint8_t>& out, std::uint8_t cmd,
                std::span<const std::uint8_t> value) {
    put(out, Iac, Sb, OptComPort, cmd);
    ComPortClient::escape(value, out);
    put(out, Iac, Se);
}

std::uint8_t parityCode(char parity) {
    switch (parity) {
    case 'o':
        return comport::ParityOdd;
    case 'e':
        return comport::ParityEven;
    case 'm':
        return comport::ParityMark;
    case 's':
        return comport::ParitySpace;
    default:
        return comport::ParityNone;
    }
}

} // namespace

std::vector<std::uint8_t> ComPortClient::start() {
    std::vector<std::uint8_t> out;
    for (const std::uint8_t option : {OptComPort, OptBinary, OptSuppressGoAhead}) {
        ours_[option].asked = true;
        command(out, Will, option);
    }
    for (const std::uint8_t option : {OptBinary, OptSuppressGoAhead}) {
        theirs_[option].asked = true;
        command(out, Do, option);
    }
    return out;
}

std::vector<std::uint8_t> ComPortClient::lineCommands(const LineSettings& line) {
    std::vector<std::uint8_t> out;
    const auto baud = static_cast<std::uint32_t>(line.baud);
    const std::uint8_t speed[] = {static_cast<std::uint8_t>(baud >> 24),
                                  static_cast<std::uint8_t>(baud >> 16),
                                  static_cast<std::uint8_t>(baud >> 8),
                                  static_cast<std::uint8_t>(baud)};
    subCommand(out, comport::SetBaudRate, speed);
    const std::uint8_t size = static_cast<std::uint8_t>(line.dataBits);
    subCommand(out, comport::SetDataSize, {&size, 1});
    const std::uint8_t parity = parityCode(line.parity);
    subCommand(out, comport::SetParity, {&parity, 1});
    const std::uint8_t stop = line.stopBits == 2 ? comport::StopTwo : comport::StopOne;
    subCommand(out, comport::SetStopSize, {&stop, 1});
    return out;
}

std::vector<std::uint8_t> ComPortClient::setLine(const LineSettings& line) {
    wanted_ = line;
    if (!comPortAgreed()) return {};
    return lineCommands(line);
}

void ComPortClient::escape(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t b : data) {
        out.push_back(b);
        if (b == Iac) out.push_back(Iac);
    }
}

void ComPortClient::receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& data,
                            std::vector<std::uint8_t>& reply) {
    for (const std::uint8_t b : bytes) {
        switch (state_) {
        case State::Data:
            if (b == Iac)
                state_ = State::Command;
            else
                data.push_back(b);
            break;
        case State::Command:
            if (b == Iac) {
                data.push_back(Iac);
                state_ = State::Data;
            } else if (b == Will || b == Wont || b == Do || b == Dont) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == Sb) {
                sub_.clear();
                state_ = State::Sub;
            } else {
                // NOP, go-ahead, break and the like: nothing for the program.
                state_ = State::Data;
            }
            break;
        case State::Option:
            negotiate(verb_, b, reply);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == Iac)
                state_ = State::SubIac;
            else if (sub_.size() < kMaxSub)
                sub_.push_back(b);
            break;
        case State::SubIac:
            if (b == Se) {
                subnegotiation();
                state_ = State::Data;
            } else {
                // A doubled IAC is a data byte of the subnegotiation; a lone
                // one before anything else is a broken peer, read the same way.
                if (sub_.size() < kMaxSub) sub_.push_back(b);
                state_ = State::Sub;
            }
            break;
        }
    }
}

// Answers as RFC 1143 says, in short: only a change of state is answered, so
// that two ends can never loop; an answer to our own question is not answered.
void ComPortClient::negotiate(std::uint8_t verb, std::uint8_t option,
                              std::vector<std::uint8_t>& reply) {
    if (verb == Do || verb == Dont) {
        Side& side = ours_[option];
        if (verb == Do) {
            if (!weUse(option)) {
                command(reply, Wont, option);
            } else if (!side.enabled) {
                side.enabled = true;
                if (!side.asked) command(reply, Will, option);
                if (option == OptComPort && wanted_) {
                    const std::vector<std::uint8_t> line = lineCommands(*wanted_);
                    reply.insert(reply.end(), line.begin(), line.end());
                }
            }
        } else if (side.enabled) {
            side.enabled = false;
            if (!side.asked) command(reply, Wont, option);
        }
        side.asked = false;
    } else {
        Side& side = theirs_[option];
        if (verb == Will) {
            if (!theyMayUse(option)) {
                command(reply, Dont, option);
            } else if (!side.enabled) {
                side.enabled = true;
                if (!side.asked) command(reply, Do, option);
            }
        } else if (side.enabled) {
            side.enabled = false;
            if (!side.asked) command(reply, Dont, option);
        }
        side.asked = false;
    }
}

void ComPortClient::subnegotiation() {
    // The server's answer to SET-BAUDRATE says the speed it set; its other
    // answers and its notifications are of no use to the program.
    if (sub_.size() == 6 && sub_[0] == OptComPort &&
        sub_[1] == comport::ServerOffset + comport::SetBaudRate)
        serverBaud_ = std::uint32_t{sub_[2]} << 24 | std::uint32_t{sub_[3]} << 16 |
                      std::uint32_t{sub_[4]} << 8 | std::uint32_t{sub_[5]};
}

} // namespace zorva
