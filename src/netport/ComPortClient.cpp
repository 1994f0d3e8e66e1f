// A small telnet client for serial device servers: only what COM Port Control
// needs. The far end may send anything telnet allows; whatever we do not use
// is refused or dropped so that it can never reach the program as data.

#include "netport/ComPortClient.h"

#include <algorithm>
#include <utility>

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
// The options without which the server is not used: COM Port Control, and
// BINARY both ways (without it a CR would come as CR NUL, and go as one).
bool required(std::uint8_t option) {
    return option == OptBinary || option == OptComPort;
}
const char* optionName(std::uint8_t option) {
    return option == OptComPort ? "COM-PORT-OPTION" : "BINARY";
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

// RFC 2217's parity numbers, read both ways.
constexpr std::pair<Parity, std::uint8_t> kParityCodes[] = {
    {Parity::None, comport::ParityNone},   {Parity::Odd, comport::ParityOdd},
    {Parity::Even, comport::ParityEven},   {Parity::Mark, comport::ParityMark},
    {Parity::Space, comport::ParitySpace},
};

std::uint8_t parityCode(Parity parity) {
    for (const auto& [p, code] : kParityCodes)
        if (p == parity) return code;
    return comport::ParityNone; // not reached: the table has every parity
}

// The values of one setting as the messages write them.
std::string settingValue(std::uint8_t cmd, std::uint8_t value) {
    if (cmd == comport::SetParity) {
        for (const auto& [p, code] : kParityCodes)
            if (code == value) return std::string(1, parityLetter(p));
    } else if (cmd == comport::SetStopSize && value == comport::StopOneAndHalf) {
        return "1.5";
    }
    return std::to_string(value);
}

// The one-byte value each of the last three settings is set to.
std::uint8_t settingCode(std::uint8_t cmd, const LineSettings& line) {
    switch (cmd) {
    case comport::SetDataSize:
        return static_cast<std::uint8_t>(line.dataBits);
    case comport::SetParity:
        return parityCode(line.parity);
    default:
        return static_cast<std::uint8_t>(line.stopBits);
    }
}

const char* settingName(std::uint8_t cmd) {
    switch (cmd) {
    case comport::SetBaudRate:
        return "the speed ";
    case comport::SetDataSize:
        return "the data bits ";
    case comport::SetParity:
        return "the parity ";
    default:
        return "the stop bits ";
    }
}

std::string wantedValue(std::uint8_t cmd, const LineSettings& line) {
    if (cmd == comport::SetBaudRate) return std::to_string(line.baud);
    return settingValue(cmd, settingCode(cmd, line));
}

} // namespace

std::vector<std::uint8_t> ComPortClient::start(const LineSettings& line) {
    wanted_ = line;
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
    const std::uint8_t speed[] = {
        static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
        static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
    subCommand(out, comport::SetBaudRate, speed);
    for (const std::uint8_t cmd :
         {comport::SetDataSize, comport::SetParity, comport::SetStopSize}) {
        const std::uint8_t value = settingCode(cmd, line);
        subCommand(out, cmd, {&value, 1});
    }
    for (const std::uint8_t control :
         {comport::ControlNoFlow, comport::ControlDtrOn, comport::ControlRtsOn})
        subCommand(out, comport::SetControl, {&control, 1});
    return out;
}

void ComPortClient::sendLine(std::vector<std::uint8_t>& out) {
    const std::vector<std::uint8_t> line = lineCommands(*wanted_);
    out.insert(out.end(), line.begin(), line.end());
    unanswered_.fill(true);
    unanswered_[0] = false;
}

std::vector<std::uint8_t> ComPortClient::setLine(const LineSettings& line) {
    wanted_ = line;
    std::vector<std::uint8_t> out;
    if (ours_[OptComPort].enabled) sendLine(out);
    return out;
}

void ComPortClient::refuse(std::string what) {
    if (refusal_.empty()) refusal_ = std::move(what);
}

ComPortClient::Agreement ComPortClient::agreement() const {
    if (!refusal_.empty()) return Agreement::Refused;
    const bool answered =
        ours_[OptComPort].enabled && ours_[OptBinary].enabled && theirs_[OptBinary].enabled &&
        wanted_ && std::find(unanswered_.begin(), unanswered_.end(), true) == unanswered_.end();
    return answered ? Agreement::Agreed : Agreement::Waiting;
}

std::string ComPortClient::awaited() const {
    if (!ours_[OptComPort].enabled) return "does not answer COM-PORT-OPTION";
    if (!ours_[OptBinary].enabled || !theirs_[OptBinary].enabled) return "does not answer BINARY";
    for (std::uint8_t cmd = comport::SetBaudRate; cmd <= comport::SetStopSize; ++cmd)
        if (unanswered_[cmd])
            return "does not confirm " + std::string(settingName(cmd)) + wantedValue(cmd, *wanted_);
    return {};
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
            else if (agreement() == Agreement::Agreed)
                data.push_back(b);
            break;
        case State::Command:
            if (b == Iac) {
                if (agreement() == Agreement::Agreed) data.push_back(Iac);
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
// A required option switched off, at once or later, is a refusal.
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
                if (option == OptComPort && wanted_) sendLine(reply);
            }
        } else {
            if (side.enabled) {
                side.enabled = false;
                if (!side.asked) command(reply, Wont, option);
            }
            if (required(option)) refuse(std::string("refuses ") + optionName(option));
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
        } else {
            if (side.enabled) {
                side.enabled = false;
                if (!side.asked) command(reply, Dont, option);
            }
            if (required(option)) refuse(std::string("refuses ") + optionName(option));
        }
        side.asked = false;
    }
}

// The server's answers to our settings say what it set. A speed other than
// the one asked for is taken (the caller paces by it); any other setting
// must be the one asked for. Notifications and SET-CONTROL's answers, which
// servers give in different ways or not at all, are of no use to the program.
void ComPortClient::subnegotiation() {
    if (sub_.size() < 3 || sub_[0] != OptComPort || sub_[1] <= comport::ServerOffset ||
        sub_[1] > comport::ServerOffset + comport::SetStopSize)
        return;
    const auto cmd = static_cast<std::uint8_t>(sub_[1] - comport::ServerOffset);
    if (cmd == comport::SetBaudRate) {
        if (sub_.size() != 6) return;
        const std::uint32_t baud = std::uint32_t{sub_[2]} << 24 | std::uint32_t{sub_[3]} << 16 |
                                   std::uint32_t{sub_[4]} << 8 | std::uint32_t{sub_[5]};
        serverBaud_ = baud;
        if (unanswered_[cmd] && baud == 0)
            refuse("does not take the speed " + wantedValue(cmd, *wanted_) + " (it answered 0)");
    } else {
        if (sub_.size() != 3) return;
        if (unanswered_[cmd] && sub_[2] != settingCode(cmd, *wanted_))
            refuse("does not take " + std::string(settingName(cmd)) + wantedValue(cmd, *wanted_) +
                   " (it answered " + settingValue(cmd, sub_[2]) + ")");
    }
    unanswered_[cmd] = false;
}

} // namespace zorva
