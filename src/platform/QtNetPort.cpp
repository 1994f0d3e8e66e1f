#include "platform/QtNetPort.h"

#include "common/Error.h"
#include "port/PortNames.h"
#include "port/PortSettings.h"

#if defined(Q_OS_LINUX)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace zorva {

namespace {

// A connection that is not up after this long has failed. As long as the
// longest wait of the protocol, so a slow network is still given its chance.
constexpr int kConnectTimeoutMs = 5000;
// The pause between background attempts: short enough that the next poll
// after the device server comes back finds the connection standing, long
// enough that a server that stays off costs nothing.
constexpr int kRetryMs = 200;
// Bytes written that the far end has not acknowledged after this long mean
// it stopped answering (switched off, cable pulled); TCP alone would retry
// for a quarter of an hour. The keep-alive poll gives it something to
// acknowledge every 5 s.
constexpr int kUnansweredMs = 12000;

} // namespace

QtNetPort::QtNetPort(PortNames names, QObject* parent) : QObject(parent), names_(std::move(names)) {
    clock_.start();
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryMs);
    timeout_.setSingleShot(true);
    timeout_.setInterval(kConnectTimeoutMs);
    connect(&retry_, &QTimer::timeout, this, &QtNetPort::connectNow);
    connect(&timeout_, &QTimer::timeout, this, [this] { fail(QStringLiteral("does not answer")); });
    connect(&socket_, &QTcpSocket::connected, this, &QtNetPort::onConnected);
    connect(&socket_, &QTcpSocket::readyRead, this, &QtNetPort::onReadyRead);
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        switch (e) {
        case QAbstractSocket::HostNotFoundError:
            fail(QStringLiteral("cannot find the host %1 (%2)")
                     .arg(QString::fromStdString(address_ ? address_->host : ""),
                          socket_.errorString()));
            break;
        case QAbstractSocket::ConnectionRefusedError:
            fail(QStringLiteral("refused the connection"));
            break;
        case QAbstractSocket::RemoteHostClosedError:
            fail(QStringLiteral("closed the connection"));
            break;
        default:
            fail(QStringLiteral("failed: %1").arg(socket_.errorString()));
        }
    });
    connect(&socket_, &QTcpSocket::disconnected, this,
            [this] { fail(QStringLiteral("closed the connection")); });
}

QtNetPort::~QtNetPort() {
    // The socket closes itself after our other members are gone; it must not
    // call back into them.
    socket_.disconnect(this);
}

void QtNetPort::setCommPort(std::int16_t number) {
    checkPortNumber(open_, commPort_, number);
    // The connection kept for another number is of no use now.
    stop();
    commPort_ = number;
}

void QtNetPort::setSettings(const std::string& settings) {
    const LineSettings line = parseSettings(settings);
    settings_ = settings;
    line_.setBaud(line.baud);
    if (address_ && address_->comPortControl) send(telnet_.setLine(line));
}

void QtNetPort::setPortOpen(bool open) {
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
    const LineSettings line = parseSettings(settings_);
    if (address_ && address_->text == address->text && !lost_.isEmpty()) {
        // Opened again after a failure: as a device, it is there or it is not.
        if (!up_) throw Error(err::PortNotAvailable, src::Port, lost_.toStdString());
    } else {
        stop();
        address_ = address;
        connectNow();
    }
    lost_.clear();
    open_ = true;
    input_.clear();
    line_.clear();
    line_.setBaud(line.baud);
    if (address_->comPortControl) send(telnet_.setLine(line));
}

void QtNetPort::stop() {
    retry_.stop();
    timeout_.stop();
    address_.reset();
    up_ = false;
    lost_.clear();
    held_.clear();
    input_.clear();
    socket_.abort();
}

void QtNetPort::connectNow() {
    if (!address_) return;
    up_ = false;
    telnet_ = ComPortClient();
    socket_.abort();
    timeout_.start();
    socket_.connectToHost(QString::fromStdString(address_->host), address_->port);
}

void QtNetPort::onConnected() {
    timeout_.stop();
    up_ = true;
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#if defined(Q_OS_LINUX) && defined(TCP_USER_TIMEOUT)
    const unsigned int unanswered = kUnansweredMs;
    ::setsockopt(static_cast<int>(socket_.socketDescriptor()), IPPROTO_TCP, TCP_USER_TIMEOUT,
                 &unanswered, sizeof unanswered);
#endif
    std::vector<std::uint8_t> first;
    if (address_->comPortControl) {
        first = telnet_.start();
        // The server has not agreed yet; the client sends these when it does.
        telnet_.setLine(parseSettings(settings_));
    }
    first.insert(first.end(), held_.begin(), held_.end());
    held_.clear();
    send(first);
}

void QtNetPort::onReadyRead() {
    const QByteArray bytes = socket_.readAll();
    const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           static_cast<std::size_t>(bytes.size()));
    std::vector<std::uint8_t> data;
    if (address_ && address_->comPortControl) {
        std::vector<std::uint8_t> reply;
        telnet_.receive(in, data, reply);
        send(reply);
    } else {
        data.assign(in.begin(), in.end());
    }
    // A connection kept while the port is closed drops what comes, as a
    // closed port does.
    if (open_) input_.insert(input_.end(), data.begin(), data.end());
}

void QtNetPort::send(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || !up_) return;
    socket_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

std::vector<std::uint8_t> QtNetPort::Input() {
    std::vector<std::uint8_t> out;
    if (open_) out.swap(input_);
    return out;
}

void QtNetPort::Output(std::span<const std::uint8_t> bytes) {
    if (!open_)
        throw Error(err::PortNotOpen, src::Port,
                    lost_.isEmpty() ? "Port is not open" : lost_.toStdString());
    if (bytes.empty()) return;
    std::vector<std::uint8_t> out;
    if (address_->comPortControl)
        ComPortClient::escape(bytes, out);
    else
        out.assign(bytes.begin(), bytes.end());
    if (up_)
        send(out);
    else
        held_.insert(held_.end(), out.begin(), out.end());
    line_.queue(static_cast<std::int64_t>(bytes.size()), nowUs());
}

int QtNetPort::OutBufferCount() {
    return open_ ? line_.queued(nowUs()) : 0;
}

// Told once: the first failure of a connection closes the port; the others
// that follow from it (the error, then the disconnection) find it closed.
void QtNetPort::fail(const QString& why) {
    if (!address_) return;
    if (!up_ && !lost_.isEmpty() && !open_ && retry_.isActive()) return;
    up_ = false;
    timeout_.stop();
    lost_ = QStringLiteral("%1 %2; the port has been closed")
                .arg(QString::fromStdString(address_->text), why);
    held_.clear();
    retry_.start();
    if (!open_) return;
    open_ = false;
    emit portLost(lost_);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (OnComm) OnComm(comm::EventLost);
        },
        Qt::QueuedConnection);
}

} // namespace zorva
