#pragma once

#include "io/SerialPort.h"
#include "port/PortNames.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zorva {

// Bytes written and not yet on the line, each counted once. qtPending is
// QSerialPort::bytesToWrite(); handedOver the part of it that Qt has already
// passed to the OS and still counts (on Windows the chunk of the write in
// flight, until that write completes); osQueue what the OS still holds to
// send, that chunk included, or -1 where the OS does not tell.
int unsentBytes(qint64 qtPending, qint64 handedOver, qint64 osQueue);

// A symbolic link file as it stands; one made anew (re-pointed by its owner)
// compares unequal.
struct LinkStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const LinkStamp&) const = default;
};

// Whether a port whose device went away may be opened again by its name.
// An adapter plugged in again comes back under that name, so any device but
// a pseudo-terminal may. A pseudo-terminal that hung up never comes back: its
// number goes to the next terminal anybody opens. So one is opened again only
// through a link made anew since the port opened (linkThen, linkNow: the
// port's name as a link then and now, nothing where it is not one), as the
// simulator re-points its link when it starts again.
bool mayReopen(bool pseudoTerminal, const std::optional<LinkStamp>& linkThen,
               const std::optional<LinkStamp>& linkNow);

// The serial port on QSerialPort. Received bytes are collected by Qt while the
// event loop runs; the program polls InBufferCount.
class QtCommPort : public QObject, public SerialPort {
    Q_OBJECT

  public:
    explicit QtCommPort(PortNames names, QObject* parent = nullptr);
    ~QtCommPort() override;

    std::int16_t CommPort() const override;
    void setCommPort(std::int16_t number) override;
    std::string Settings() const override;
    void setSettings(const std::string& settings) override;
    bool PortOpen() const override;
    void setPortOpen(bool open) override;
    int InBufferCount() override;
    std::vector<std::uint8_t> Input() override;
    void Output(std::span<const std::uint8_t> bytes) override;
    int OutBufferCount() override;
    // A pseudo-terminal that hung up is opened again only through a link
    // made anew since (mayReopen above).
    bool mayReopen() const override;

  signals:
    // The device went away under an open port (adapter pulled, far end hung
    // up). The port has already closed itself; emitted once per loss.
    void portLost(const QString& description);

  private:
    void openPort();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    // OS output queue of the open port, -1 where it cannot be read.
    qint64 systemOutputQueue();
#if defined(Q_OS_WIN)
    // ClearCommError: the driver's output queue, -1 where the call fails. The
    // error flags it clears are told as OnComm events.
    qint64 clearCommError();
#endif
    // Tells an OnComm event from the event loop: the caller may be inside
    // the program.
    void postEvent(int commEvent);

    QSerialPort port_;
    PortNames names_; // what each number stands for
    std::int16_t commPort_ = 1;
    std::string settings_ = "9600,n,8,1";
    std::string device_;            // the device of the open (or last opened) port
    QString lost_;                  // why the port closed itself; empty while it has not
    bool opening_ = false;          // errors while opening are reported by setPortOpen
    bool pseudoTerminal_ = false;   // the device last opened is one
    std::optional<LinkStamp> link_; // its name, when that is a link
};

} // namespace zorva
