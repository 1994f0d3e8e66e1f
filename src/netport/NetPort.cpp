#include "netport/NetPort.h"

#include <algorithm>
#include <climits>

#include "common/Error.h"
#include "port/PortNames.h"

namespace zorva {

NetPort::NetPort(NetSocket& socket, PortNames names) : socket_(socket), names_(std::move(names)) {}

void NetPort::setCommPort(std::int16_t number) {
    checkPortNumber(open_, commPort_, number);
    // The connection kept for another number is of no use now.
    stop();
    commPort_ = number;
}

// Applied at the next open, as on a local port.
void NetPort::setSettings(const std::string& settings) {
    line_ = parseSettings(settings);
    settings_ = settings;
}

void NetPort::setPortOpen(bool open) {
    if (open == open_) return;
    if (!open) {
        open_ = false;
        stop();
        return;
    }
    const std::string device = names_(commPort_).text();
    const std::optional<NetAddress> address = parseNetAddress(device);
    if (!address)
        throw Error(err::InvalidPortNumber, src::Port, device + " is not a network address");
    const bool again = address_ && address_->text == address->text && !lost_.empty();
    if (again && stage_ != Stage::Agreeing && stage_ != Stage::Ready) {
        // Opened again after a failure: as a device, it is there or it is
        // not. After a refusal nothing tries in the background; this open
        // starts the attempt that the next one may find standing.
        if (stage_ == Stage::Idle) connect();
        throw Error(err::PortNotAvailable, src::Port, lost_);
    }
    if (!again) {
        stop();
        address_ = address;
    }
    lost_.clear();
    input_.clear();
    drain_.clear();
    drain_.setLine(line_);
    open_ = true;
    if (!again)
        connect();
    else if (address_->comPortControl)
        agree(); // the connection stands; the line is set anew, as each open does
}

void NetPort::stop() {
    socket_.abort();
    socket_.setAlarm(-1);
    stage_ = Stage::Idle;
    address_.reset();
    lost_.clear();
    held_.clear();
    input_.clear();
}

// Always the last step of what calls it: a failure told from inside
// connectTo() finds the port as it should.
void NetPort::connect() {
    stage_ = Stage::Connecting;
    telnet_ = ComPortClient();
    socket_.setAlarm(AnswerMs);
    socket_.connectTo(address_->host, address_->port, UnansweredMs);
}

void NetPort::onConnected() {
    if (stage_ != Stage::Connecting) return;
    if (!address_->comPortControl) {
        ready();
        return;
    }
    const std::vector<std::uint8_t> opening = telnet_.start(line_);
    socket_.send(opening);
    stage_ = Stage::Agreeing;
    socket_.setAlarm(AnswerMs);
}

void NetPort::agree() {
    const std::vector<std::uint8_t> commands = telnet_.setLine(line_);
    if (!commands.empty()) socket_.send(commands);
    stage_ = Stage::Agreeing;
    socket_.setAlarm(AnswerMs);
}

void NetPort::ready() {
    stage_ = Stage::Ready;
    socket_.setAlarm(-1);
    if (!open_) return; // kept for the next open, which sets the line again
    LineSettings paced = line_;
    const std::optional<std::uint32_t> baud =
        address_->comPortControl ? telnet_.serverBaud() : std::nullopt;
    if (baud && *baud != static_cast<std::uint32_t>(line_.baud)) {
        // The server knows its line; what it says it set is what carries the bytes.
        paced.baud = static_cast<int>(std::min<std::uint32_t>(*baud, INT_MAX));
        if (onNotice)
            onNotice(address_->text + " runs its line at " + std::to_string(*baud) +
                     " bit/s, not at the " + std::to_string(line_.baud) +
                     " bit/s set; sending is paced at " + std::to_string(*baud) + " bit/s");
    }
    drain_.setLine(paced);
    if (held_.empty()) return;
    sendData(held_);
    drain_.queue(static_cast<std::int64_t>(held_.size()), socket_.nowUs());
    held_.clear();
}

void NetPort::onReceived(std::span<const std::uint8_t> bytes) {
    if (stage_ != Stage::Agreeing && stage_ != Stage::Ready) return;
    std::vector<std::uint8_t> data;
    if (address_->comPortControl) {
        std::vector<std::uint8_t> reply;
        telnet_.receive(bytes, data, reply);
        if (!reply.empty()) socket_.send(reply);
        const ComPortClient::Agreement agreement = telnet_.agreement();
        if (agreement == ComPortClient::Agreement::Refused) {
            fail(telnet_.refusal(), false);
            return;
        }
        if (stage_ == Stage::Agreeing && agreement == ComPortClient::Agreement::Agreed) ready();
    } else {
        data.assign(bytes.begin(), bytes.end());
    }
    // A connection kept while the port is closed drops what comes, as a
    // closed port does.
    if (open_) input_.insert(input_.end(), data.begin(), data.end());
}

void NetPort::onFailed(SocketFailure failure, const std::string& detail) {
    // Told once: whatever follows the first failure finds the attempt over.
    if (stage_ == Stage::Idle || stage_ == Stage::Waiting) return;
    switch (failure) {
    case SocketFailure::HostNotFound:
        fail("cannot find the host " + address_->host + " (" + detail + ")", true);
        break;
    case SocketFailure::Refused:
        fail("refused the connection", true);
        break;
    case SocketFailure::Closed:
        fail("closed the connection", true);
        break;
    case SocketFailure::Other:
        fail("failed: " + detail, true);
        break;
    }
}

void NetPort::onAlarm() {
    switch (stage_) {
    case Stage::Connecting:
        fail("does not answer", true);
        break;
    case Stage::Agreeing:
        // It answers telnet but not as a device server does: it would again.
        fail(telnet_.awaited(), false);
        break;
    case Stage::Waiting:
        connect();
        break;
    case Stage::Idle:
    case Stage::Ready:
        break;
    }
}

void NetPort::fail(const std::string& why, bool retrySoon) {
    socket_.abort();
    stage_ = retrySoon ? Stage::Waiting : Stage::Idle;
    socket_.setAlarm(retrySoon ? RetryMs : -1);
    lost_ = address_->text + " " + why + "; the port has been closed";
    held_.clear();
    if (!open_) return;
    open_ = false;
    if (OnComm) OnComm(comm::EventLost);
}

void NetPort::sendData(std::span<const std::uint8_t> bytes) {
    if (!address_->comPortControl) {
        socket_.send(bytes);
        return;
    }
    std::vector<std::uint8_t> out;
    ComPortClient::escape(bytes, out);
    socket_.send(out);
}

std::vector<std::uint8_t> NetPort::Input() {
    std::vector<std::uint8_t> out;
    if (open_) out.swap(input_);
    return out;
}

void NetPort::Output(std::span<const std::uint8_t> bytes) {
    if (!open_)
        throw Error(err::PortNotOpen, src::Port, lost_.empty() ? "Port is not open" : lost_);
    if (bytes.empty()) return;
    if (stage_ != Stage::Ready) {
        held_.insert(held_.end(), bytes.begin(), bytes.end());
        return;
    }
    sendData(bytes);
    drain_.queue(static_cast<std::int64_t>(bytes.size()), socket_.nowUs());
}

int NetPort::OutBufferCount() {
    if (!open_) return 0;
    return static_cast<int>(held_.size()) + drain_.queued(socket_.nowUs());
}

} // namespace zorva
