#include "platform/QtCommPort.h"

#include "common/Error.h"
#include "port/LineErrors.h"
#include "port/PortNames.h"
#include "port/PortSettings.h"

#include <QFileInfo>
#include <QLockFile>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>

#if defined(Q_OS_UNIX)
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(Q_OS_LINUX)
#include <sys/sysmacros.h>
#endif
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX // std::min and std::max stay usable
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

// QSerialPort's receive buffer grows as needed, so it cannot overflow. Below
// it, Linux drops the bytes of a hardware overrun without telling the reader;
// Windows tells through ClearCommError, whose flags become OnComm events. The
// protocol's checksums catch what is lost or spoiled.

namespace zorva {

namespace {

// Every way an open can fail, as the error the program shows. lock: who holds
// the device's lock file, and what to do, where one is in the way.
Error openError(QSerialPort::SerialPortError error, const QString& qtText, const std::string& port,
                const std::optional<std::string>& lock) {
    const std::string why = qtText.toStdString();
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return Error(err::InvalidPortNumber, src::Port, port + " does not exist");
    case QSerialPort::PermissionError:
        if (lock) return Error(err::PortNotAvailable, src::Port, *lock);
        return Error(err::PortNotAvailable, src::Port,
                     port + " cannot be opened (" + why +
                         "): is it used by another program, or is the user not in the "
                         "dialout group?");
    case QSerialPort::OpenError:
        return Error(err::PortAlreadyOpen, src::Port, port + " is already open");
    default:
        return Error(err::PortNotAvailable, src::Port, port + " cannot be opened: " + why);
    }
}

QSerialPort::Parity toQtParity(Parity parity) {
    switch (parity) {
    case Parity::None:
        return QSerialPort::NoParity;
    case Parity::Even:
        return QSerialPort::EvenParity;
    case Parity::Odd:
        return QSerialPort::OddParity;
    case Parity::Mark:
        return QSerialPort::MarkParity;
    case Parity::Space:
        return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

int clampToInt(qint64 n) {
    return static_cast<int>(std::clamp<qint64>(n, 0, INT_MAX));
}

// The link file at path; nothing where path is not a link or is gone.
std::optional<LinkStamp> linkAt([[maybe_unused]] const std::string& path) {
#if defined(Q_OS_LINUX)
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    return LinkStamp{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
#else
    return std::nullopt;
#endif
}

// Asked of the open handle, so that it is the device that was opened,
// whatever its name.
bool isPseudoTerminal([[maybe_unused]] const QSerialPort& port) {
#if defined(Q_OS_LINUX)
    struct stat st {};
    if (::fstat(port.handle(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // The majors of Unix98 pseudo-terminal slaves, /dev/pts/N.
    const unsigned int number = major(st.st_rdev);
    return number >= 136 && number <= 143;
#else
    return false;
#endif
}

// The device itself that a port's name stands for, links followed, so that
// Qt names its lock file after the device whatever name it was reached by,
// and as other programs name theirs (LCK..ttyUSB0). A name that leads nowhere
// stays as it is, for Qt to say so.
QString deviceItself(const std::string& device) {
#if defined(Q_OS_UNIX)
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(device, ec);
    if (!ec) return QString::fromStdString(real.string());
#endif
    return QString::fromStdString(device);
}

// Who holds the lock file that Qt keeps for the device, and what to do; none
// where there is no such file. It is where Qt puts it: named LCK.. and the
// device's name below /dev with '/' as '_', in the first of Qt's lock folders
// that holds it.
std::optional<std::string> lockHolder([[maybe_unused]] const QString& device,
                                      [[maybe_unused]] const std::string& port) {
#if defined(Q_OS_UNIX)
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString folders[] = {QStringLiteral("/var/lock"),
                               QStringLiteral("/etc/locks"),
                               QStringLiteral("/var/spool/locks"),
                               QStringLiteral("/var/spool/uucp"),
                               QStringLiteral("/tmp"),
                               QStringLiteral("/var/tmp"),
                               QStringLiteral("/var/lock/lockdev"),
                               QStringLiteral("/run/lock"),
                               QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    for (const QString& folder : folders) {
        const QString path = folder + QStringLiteral("/LCK..") + name;
        qint64 pid = 0;
        QString host;
        QString app;
        if (!QFileInfo::exists(path) || !QLockFile(path).getLockInfo(&pid, &host, &app)) continue;
        const QFileInfo file(path);
        const QString user =
            file.owner().isEmpty() ? QString::number(file.ownerId()) : file.owner();
        const std::string who = "process " + std::to_string(pid) +
                                (app.isEmpty() ? "" : " (" + app.toStdString() + ")") +
                                " of user " + user.toStdString();
        const bool here = host.isEmpty() || host == QSysInfo::machineHostName();
        if (here && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            // Qt clears such a lock itself, unless the folder's sticky bit
            // keeps us from removing another user's file.
            return port + " is locked by " + path.toStdString() + ", which " + who +
                   " left behind when it ended: remove that file (sudo rm " + path.toStdString() +
                   ") and open the port again";
        }
        return port + " is used by another program: " + who +
               (here ? "" : " on " + host.toStdString()) + " holds its lock " + path.toStdString();
    }
#endif
    return std::nullopt;
}

} // namespace

int unsentBytes(qint64 qtPending, qint64 handedOver, qint64 osQueue) {
    // Unknown to the OS, the chunk counts as not yet sent.
    if (osQueue < 0) return clampToInt(qtPending);
    return clampToInt(qtPending - handedOver + osQueue);
}

bool mayReopen(bool pseudoTerminal, const std::optional<LinkStamp>& linkThen,
               const std::optional<LinkStamp>& linkNow) {
    return !pseudoTerminal || (linkNow && linkNow != linkThen);
}

QtCommPort::QtCommPort(PortNames names, QObject* parent)
    : QObject(parent), names_(std::move(names)) {
    connect(&port_, &QSerialPort::errorOccurred, this, &QtCommPort::onErrorOccurred);
}

QtCommPort::~QtCommPort() {
    // port_ closes itself after our other members are gone; it must not call
    // back into them.
    port_.disconnect(this);
}

std::int16_t QtCommPort::CommPort() const {
    return commPort_;
}

void QtCommPort::setCommPort(std::int16_t number) {
    checkPortNumber(port_.isOpen(), commPort_, number);
    commPort_ = number;
}

std::string QtCommPort::Settings() const {
    return settings_;
}

void QtCommPort::setSettings(const std::string& settings) {
    parseSettings(settings);
    settings_ = settings;
}

bool QtCommPort::PortOpen() const {
    return port_.isOpen();
}

void QtCommPort::setPortOpen(bool open) {
    if (open == port_.isOpen()) return;
    if (open)
        openPort();
    else
        port_.close();
}

void QtCommPort::openPort() {
    const QScopedValueRollback<bool> opening(opening_, true);
    const std::string device = names_(commPort_).text();
    const std::string port = "COM" + std::to_string(commPort_) + " (" + device + ")";
    const LineSettings line = parseSettings(settings_);

    const QString itself = deviceItself(device);
    port_.setPortName(itself);
    if (!port_.open(QIODevice::ReadWrite))
        throw openError(port_.error(), port_.errorString(), port, lockHolder(itself, port));
#if defined(Q_OS_UNIX)
    // The lock file is only a convention, and root passes Qt's exclusive mode:
    // a lock on the open device itself refuses a second opener under any of
    // its names, root too.
    if (::flock(port_.handle(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        port_.close();
        throw Error(err::PortNotAvailable, src::Port,
                    port + " is used by another program, which holds " + itself.toStdString() +
                        " locked");
    }
#endif

    const bool applied = port_.setBaudRate(line.baud) && port_.setParity(toQtParity(line.parity)) &&
                         port_.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits)) &&
                         port_.setStopBits(line.stopBits == StopBits::Two ? QSerialPort::TwoStop
                                                                          : QSerialPort::OneStop) &&
                         port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!applied) {
        const std::string why = port_.errorString().toStdString();
        port_.close();
        throw Error(err::InvalidPropertyValue, src::Port,
                    port + " does not accept the settings \"" + settings_ + "\": " + why);
    }

    // Bytes that arrived while nobody listened answer no request of ours.
    port_.clear(QSerialPort::Input);
    // Adapters and controls that watch DTR talk only while it is up. A
    // pseudo-terminal has no such line and refuses; that is harmless.
    port_.setDataTerminalReady(true);

    device_ = device;
    pseudoTerminal_ = isPseudoTerminal(port_);
    link_ = linkAt(device);
    lost_.clear();
}

int QtCommPort::InBufferCount() {
    if (!port_.isOpen()) return 0;
#if defined(Q_OS_WIN)
    // The receive poll asks every 100 ms, so that a line error during an
    // upload or while idle is told when it happens, not at the next download.
    clearCommError();
#endif
    return clampToInt(port_.bytesAvailable());
}

std::vector<std::uint8_t> QtCommPort::Input() {
    if (!port_.isOpen()) return {};
    const QByteArray data = port_.readAll();
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

bool QtCommPort::mayReopen() const {
    return zorva::mayReopen(pseudoTerminal_, link_, linkAt(names_(commPort_).text()));
}

void QtCommPort::Output(std::span<const std::uint8_t> bytes) {
    if (!port_.isOpen())
        throw Error(err::PortNotOpen, src::Port,
                    lost_.isEmpty() ? "Port is not open" : lost_.toStdString());
    if (bytes.empty()) return;
    const auto size = static_cast<qint64>(bytes.size());
    if (port_.write(reinterpret_cast<const char*>(bytes.data()), size) != size)
        throw Error(err::PortWriteFailed, src::Port,
                    "Writing to " + device_ + " failed: " + port_.errorString().toStdString());
}

int QtCommPort::OutBufferCount() {
    if (!port_.isOpen()) return 0;
    // QIODevice counts what Qt still holds; QSerialPort adds the chunk it has
    // handed to the OS and not yet seen written.
    const qint64 pending = port_.bytesToWrite();
    return unsentBytes(pending, pending - port_.QIODevice::bytesToWrite(), systemOutputQueue());
}

qint64 QtCommPort::systemOutputQueue() {
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    int queued = 0;
    if (::ioctl(port_.handle(), TIOCOUTQ, &queued) == 0) return queued;
#elif defined(Q_OS_WIN)
    return clearCommError();
#endif
    return -1;
}

#if defined(Q_OS_WIN)
qint64 QtCommPort::clearCommError() {
    static_assert(lineError::RxOver == std::uint32_t{CE_RXOVER} &&
                  lineError::Overrun == std::uint32_t{CE_OVERRUN} &&
                  lineError::RxParity == std::uint32_t{CE_RXPARITY} &&
                  lineError::Frame == std::uint32_t{CE_FRAME} &&
                  lineError::Break == std::uint32_t{CE_BREAK});
    // The call also clears the line's error flags, which nobody else reads.
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port_.handle(), &errors, &status)) return -1;
    for (const int event : lineErrorEvents(errors))
        postEvent(event);
    return status.cbOutQue;
}
#endif

void QtCommPort::postEvent(int commEvent) {
    QMetaObject::invokeMethod(
        this,
        [this, commEvent] {
            if (OnComm) OnComm(commEvent);
        },
        Qt::QueuedConnection);
}

// On a hang-up Qt keeps the port open and reports the failed read over and
// over, a million times in a few seconds. The first report closes the port, so
// the flood stops and the loss is told exactly once.
void QtCommPort::onErrorOccurred(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
    if (opening_ || !port_.isOpen() || !lost_.isEmpty()) return;
    // A hung-up line reads as end of file, which Qt reports as ReadError with
    // the text of whatever errno was left over; only a ResourceError's text
    // tells what happened.
    const QString why = error == QSerialPort::ResourceError
                            ? port_.errorString()
                            : QStringLiteral("reading from it failed");
    lost_ = QStringLiteral("The serial device %1 was disconnected (%2); the port has been closed")
                .arg(QString::fromStdString(device_), why);
    // Closing a dead device reports errors of its own; lost_ already bars them.
    port_.close();
    emit portLost(lost_);
    postEvent(comm::EventLost);
}

} // namespace zorva
