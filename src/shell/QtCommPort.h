#pragma once

#include "io/SerialPort.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

namespace zorva {

// The serial port on QSerialPort. Received bytes are collected by Qt while the
// event loop runs; the program polls InBufferCount.
class QtCommPort : public QObject, public SerialPort {
    Q_OBJECT

  public:
    explicit QtCommPort(QObject* parent = nullptr);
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

  signals:
    // The device went away under an open port (adapter pulled, far end hung
    // up). The port has already closed itself; emitted once per loss.
    void portLost(const QString& description);

  private:
    void openPort();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    // OS output queue of the open port, 0 where it cannot be read.
    qint64 systemOutputQueue() const;

    QSerialPort port_;
    std::int16_t commPort_ = 1;
    std::string settings_ = "9600,n,8,1";
    std::string device_;   // the device of the open (or last opened) port
    QString lost_;         // why the port closed itself; empty while it has not
    bool opening_ = false; // errors while opening are reported by setPortOpen
    // The port closed itself and nobody has opened, closed or renumbered it
    // since: the next write tries to open it again, so that a device that
    // comes back (adapter plugged in again) is used without the operator.
    bool reconnect_ = false;
};

} // namespace zorva
