/*
 * Binds NetPort to a QTcpSocket in both directions. The constructor turns the socket's signals
 * into calls on net_, and net_ drives the socket back through the NetSocket overrides connectTo,
 * send, abort, nowUs and setAlarm. Events that net_ reports are queued to the event loop before
 * OnComm hears them, while portLost is emitted at once.
 */
#include "platform/QtNetPort.h"

#if defined(Q_OS_LINUX)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace zorva {

// net_ is declared last, so socket_, alarm_ and clock_ already exist when net_ receives *this as
// its socket.
QtNetPort::QtNetPort(PortNames names, QObject* parent)
    : QObject(parent), net_(*this, std::move(names)) {
    // nowUs counts from here, so times are relative to when the port was made.
    clock_.start();
    // Each setAlarm call restarts the one timer, so only the latest alarm fires.
    alarm_.setSingleShot(true);
    connect(&alarm_, &QTimer::timeout, this, [this] { net_.onAlarm(); });
    connect(&socket_, &QTcpSocket::connected, this, &QtNetPort::onConnected);
    connect(&socket_, &QTcpSocket::readyRead, this, [this] {
        const QByteArray bytes = socket_.readAll();
        net_.onReceived({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                         static_cast<std::size_t>(bytes.size())});
    });
    connect(&socket_, &QTcpSocket::errorOccurred, this, &QtNetPort::onError);
    connect(&socket_, &QTcpSocket::disconnected, this,
            [this] { net_.onFailed(SocketFailure::Closed, {}); });
    net_.OnComm = [this](int commEvent) {
        // portLost goes out at once, with net_'s own description, while the OnComm event below
        // waits for the event loop.
        if (commEvent == comm::EventLost) emit portLost(QString::fromStdString(net_.lost()));
        // Told from the event loop: the port may have failed inside a call
        // of the program's.
        QMetaObject::invokeMethod(
            this,
            [this, commEvent] {
                if (OnComm) OnComm(commEvent);
            },
            Qt::QueuedConnection);
    };
    net_.onNotice = [this](const std::string& text) {
        if (onNotice) onNotice(text);
    };
}

QtNetPort::~QtNetPort() {
    // The socket closes itself after our other members are gone; it must not
    // call back into them.
    socket_.disconnect(this);
}

// Every way a socket fails, as NetPort knows it.
void QtNetPort::onError(QAbstractSocket::SocketError error) {
    switch (error) {
    // Only these two cases carry Qt's text; NetPort words refusals and closes itself.
    case QAbstractSocket::HostNotFoundError:
        net_.onFailed(SocketFailure::HostNotFound, socket_.errorString().toStdString());
        break;
    case QAbstractSocket::ConnectionRefusedError:
        net_.onFailed(SocketFailure::Refused, {});
        break;
    case QAbstractSocket::RemoteHostClosedError:
        net_.onFailed(SocketFailure::Closed, {});
        break;
    default:
        net_.onFailed(SocketFailure::Other, socket_.errorString().toStdString());
    }
}

void QtNetPort::connectTo(const std::string& host, std::uint16_t port, int unansweredMs) {
    // Any earlier connection is dropped quietly before the new one starts.
    abort();
    unansweredMs_ = unansweredMs;
    socket_.connectToHost(QString::fromStdString(host), port);
}

void QtNetPort::onConnected() {
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#if defined(Q_OS_LINUX) && defined(TCP_USER_TIMEOUT)
    // The value is in milliseconds: sent data left unacknowledged that long drops the connection.
    const auto unanswered = static_cast<unsigned int>(unansweredMs_);
    ::setsockopt(static_cast<int>(socket_.socketDescriptor()), IPPROTO_TCP, TCP_USER_TIMEOUT,
                 &unanswered, sizeof unanswered);
#endif
    net_.onConnected();
}

void QtNetPort::send(std::span<const std::uint8_t> bytes) {
    socket_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

void QtNetPort::abort() {
    // Dropping a connection on purpose is no failure to tell.
    const QSignalBlocker quiet(socket_);
    socket_.abort();
}

double QtNetPort::nowUs() const {
    // Nanoseconds to microseconds, e.g. 2,500,000 ns gives 2500.0.
    return static_cast<double>(clock_.nsecsElapsed()) / 1000.0;
}

void QtNetPort::setAlarm(int ms) {
    // A negative ms cancels a pending alarm; zero fires it on the next pass of the event loop.
    if (ms < 0)
        alarm_.stop();
    else
        alarm_.start(ms);
}

} // namespace zorva
