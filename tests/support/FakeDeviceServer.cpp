/*
 * Acts as a device server in virtual time, taking the place of the network socket in front of a
 * fake serial line. Client bytes pass through a telnet parser that answers option offers and COM
 * Port Control subnegotiations, or pass straight through in raw mode. They collect in toLine_ and
 * are flushed to the line once per send call. Replies to the port are scheduled through later,
 * stamped with the current session, and abort starts a new session, so deliveries meant for an old
 * connection are dropped. Line output is polled on every clock move.
 */
#include "support/FakeDeviceServer.h"

#include "netport/NetPort.h"

namespace zorva::test {

namespace {

constexpr std::uint8_t Iac = 0xFF, Dont = 0xFE, Do = 0xFD, Wont = 0xFC, Will = 0xFB, Sb = 0xFA,
                       Se = 0xF0;
constexpr std::uint8_t Binary = 0, ComPort = 44;

} // namespace

FakeDeviceServer::FakeDeviceServer(VirtualClock& clock, FakePort& line)
    : clock_(clock), line_(line) {
    line_.setPortOpen(true);
    // What the R74 sends reaches the server as the clock moves.
    auto before = clock_.moved;
    // The hook already installed runs first, so several listeners can share one clock.
    clock_.moved = [this, before](std::int64_t now) {
        if (before) before(now);
        fromLine();
    };
}

void FakeDeviceServer::later(std::function<void(NetPort&)> tell) {
    // The session is captured now and compared at delivery, so anything scheduled before an abort
    // or a reconnect is lost.
    clock_.callAt(clock_.now() + latencyMs, [this, tell, session = session_] {
        if (session == session_ && port) tell(*port);
    });
}

void FakeDeviceServer::connectTo(const std::string& toHost, std::uint16_t toPort, int unanswered) {
    // A new attempt begins from a clean parser and unset line settings.
    abort();
    ++connects;
    host = toHost;
    tcpPort = toPort;
    unansweredMs = unanswered;
    if (!known) {
        later([](NetPort& p) { p.onFailed(SocketFailure::HostNotFound, "Host not found"); });
        return;
    }
    // When the server is unreachable nothing is scheduled, so the port only learns of it through
    // its own timeout.
    if (!reachable) return;
    if (!listening) {
        later([](NetPort& p) { p.onFailed(SocketFailure::Refused, {}); });
        return;
    }
    later([this](NetPort& p) {
        // connected_ is set only when the connection is delivered, so sends before then are
        // ignored.
        connected_ = true;
        p.onConnected();
    });
}

void FakeDeviceServer::abort() {
    ++session_;
    connected_ = false;
    state_ = State::Data;
    lineSet = false;
    settingsSet_ = 0;
}

void FakeDeviceServer::drop() {
    // Both the reset and the failure are delivered later, never from inside the caller's own call.
    later([this](NetPort& p) {
        abort();
        p.onFailed(SocketFailure::Closed, {});
    });
}

void FakeDeviceServer::setAlarm(int ms) {
    // The counter is bumped even for a negative delay, which cancels any pending alarm without
    // setting a new one.
    const std::uint64_t alarm = ++alarm_;
    if (ms < 0) return;
    clock_.callAt(clock_.now() + ms, [this, alarm] {
        if (alarm == alarm_ && port) port->onAlarm();
    });
}

void FakeDeviceServer::reply(std::vector<std::uint8_t> bytes) {
    later([bytes](NetPort& p) { p.onReceived(bytes); });
}

void FakeDeviceServer::send(std::span<const std::uint8_t> bytes) {
    if (!connected_) return;
    if (!telnet) {
        toLine_.assign(bytes.begin(), bytes.end());
        flushLine();
        return;
    }
    for (const std::uint8_t b : bytes) {
        switch (state_) {
        case State::Data:
            if (b == Iac)
                state_ = State::Command;
            else
                toLine(b);
            break;
        case State::Command:
            // A doubled IAC is a single 0xFF data byte.
            if (b == Iac) {
                toLine(b);
                state_ = State::Data;
            } else if (b >= Will && b <= Dont) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == Sb) {
                sub_.clear();
                state_ = State::Sub;
            } else {
                state_ = State::Data;
            }
            break;
        case State::Option:
            option(verb_, b);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == Iac)
                state_ = State::SubIac;
            else
                sub_.push_back(b);
            break;
        case State::SubIac:
            if (b == Se) {
                subnegotiation();
                state_ = State::Data;
            } else {
                // An IAC inside a subnegotiation that is not followed by SE keeps its next byte,
                // so IAC IAC yields one 0xFF.
                sub_.push_back(b);
                state_ = State::Sub;
            }
            break;
        }
    }
    flushLine();
}

void FakeDeviceServer::option(std::uint8_t verb, std::uint8_t opt) {
    // Options other than COM-PORT and BINARY are always accepted, and WONT or DONT from the client
    // get no answer.
    if (!answers) return;
    // The client offers (WILL) what it uses and asks (DO) what the server is to use.
    const bool agree = opt == ComPort ? comPort : opt == Binary ? binary : true;
    if (verb == Will) reply({Iac, agree ? Do : Dont, opt});
    if (verb == Do) reply({Iac, agree ? Will : Wont, opt});
}

void FakeDeviceServer::subnegotiation() {
    // At least the option, the command and one value byte are needed.
    if (!answers || sub_.size() < 3 || sub_[0] != ComPort) return;
    const std::uint8_t cmd = sub_[1];
    std::vector<std::uint8_t> value(sub_.begin() + 2, sub_.end());
    switch (cmd) {
    case 1: // SET-BAUDRATE
        if (value.size() != 4) return;
        // The four value bytes are read big-endian, for example 00 00 25 80 gives 9600; lineBaud,
        // when set, overrides the request, and the answer echoes the speed actually set.
        baud_ = lineBaud.value_or(std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 |
                                  std::uint32_t{value[2]} << 8 | value[3]);
        value = {static_cast<std::uint8_t>(baud_ >> 24), static_cast<std::uint8_t>(baud_ >> 16),
                 static_cast<std::uint8_t>(baud_ >> 8), static_cast<std::uint8_t>(baud_)};
        break;
    case 2: // SET-DATASIZE
        dataBits_ = value[0];
        break;
    case 3: // SET-PARITY
        // parityAnswer changes only the value echoed back, and the stored parity stays as it was.
        if (parityAnswer)
            value[0] = *parityAnswer;
        else
            parity_ = value[0];
        break;
    case 4: // SET-STOPSIZE
        stopBits_ = value[0];
        break;
    case 5: // SET-CONTROL
        // SET-CONTROL is recorded but does not change the line.
        controls.push_back(value[0]);
        break;
    default:
        return;
    }
    if (cmd <= 4) {
        flushLine(); // what came before crossed the line as it was
        // Commands 1 to 4 set bits 1 to 4, so 0x1E means all four have been applied.
        settingsSet_ |= 1 << cmd;
        applyLine();
    }
    // The answer code is the command plus 100, and any 0xFF in the value is doubled.
    std::vector<std::uint8_t> answer{Iac, Sb, ComPort, static_cast<std::uint8_t>(cmd + 100)};
    for (const std::uint8_t b : value) {
        answer.push_back(b);
        if (b == Iac) answer.push_back(Iac);
    }
    answer.push_back(Iac);
    answer.push_back(Se);
    reply(answer);
}

void FakeDeviceServer::applyLine() {
    static const char letters[] = "?noems"; // by RFC 2217's parity number
    line_.baud = static_cast<int>(baud_);
    // A parity above 5 maps to '?'; the defaults give "9600,n,8,1".
    line_.setSettings(std::to_string(baud_) + "," + letters[parity_ <= 5 ? parity_ : 0] + "," +
                      std::to_string(dataBits_) + "," + std::to_string(stopBits_));
    lineSet = settingsSet_ == 0x1E;
}

void FakeDeviceServer::toLine(std::uint8_t byte) {
    toLine_.push_back(byte);
}

void FakeDeviceServer::flushLine() {
    if (toLine_.empty()) return;
    // Bytes sent before all four settings are in place are counted, even though they still reach
    // the line.
    if (!lineSet) dataBeforeLineSet += static_cast<int>(toLine_.size());
    line_.Output(toLine_);
    toLine_.clear();
}

void FakeDeviceServer::fromLine() {
    std::vector<std::uint8_t> bytes = line_.Input();
    // Line output that arrives while no connection is up is read and discarded.
    if (bytes.empty() || !connected_) return;
    if (!telnet) {
        reply(bytes);
        return;
    }
    std::vector<std::uint8_t> escaped;
    for (const std::uint8_t b : bytes) {
        escaped.push_back(b);
        // In telnet mode a 0xFF from the line is doubled so the client reads it as data.
        if (b == Iac) escaped.push_back(Iac);
    }
    reply(escaped);
}

} // namespace zorva::test
