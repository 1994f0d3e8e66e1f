#pragma once

#include "io/SerialPort.h"
#include "netport/ComPortClient.h"
#include "netport/NetAddress.h"
#include "port/LineDrain.h"
#include "port/PortNames.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <optional>
#include <vector>

namespace zorva {

// A serial port on a serial device server, on QTcpSocket: its number stands for
// rfc2217://HOST:PORT or tcp://HOST:PORT. To the program it is a serial port
// like any other:
// - Opening starts the connection and returns at once, so a device server
//   that is off never freezes the window; what is written before the
//   connection stands goes out as soon as it does.
// - A connection that is refused, cannot find its host, drops or does not
//   come up in time closes the port, which tells EventLost once, as a local
//   port whose device went away. From then on it connects again in the
//   background, one attempt at a time, and the next open takes a connection
//   that stands; while there is none, an open fails saying why, as opening a
//   device that is not there does.
// - The output queue is what the far line, at the set speed, has not yet
//   carried: the socket and the server take everything at once, which would
//   make every transfer look finished the moment it was written.
class QtNetPort : public QObject, public SerialPort {
    Q_OBJECT

  public:
    explicit QtNetPort(PortNames names, QObject* parent = nullptr);
    ~QtNetPort() override;

    std::int16_t CommPort() const override { return commPort_; }
    void setCommPort(std::int16_t number) override;
    std::string Settings() const override { return settings_; }
    void setSettings(const std::string& settings) override;
    bool PortOpen() const override { return open_; }
    void setPortOpen(bool open) override;
    int InBufferCount() override { return open_ ? static_cast<int>(input_.size()) : 0; }
    std::vector<std::uint8_t> Input() override;
    void Output(std::span<const std::uint8_t> bytes) override;
    int OutBufferCount() override;

  signals:
    // The connection went away under the open port; emitted once per loss.
    void portLost(const QString& description);

  private:
    void connectNow();
    void onConnected();
    void onReadyRead();
    void fail(const QString& why);
    void send(const std::vector<std::uint8_t>& bytes);
    void stop();
    double nowUs() const { return static_cast<double>(clock_.nsecsElapsed()) / 1000.0; }

    QTcpSocket socket_;
    QTimer retry_;   // the next attempt in the background after a failure
    QTimer timeout_; // an attempt that takes too long has failed
    QElapsedTimer clock_;
    PortNames names_; // what each number stands for
    std::int16_t commPort_ = 1;
    std::string settings_ = DefaultSettings;
    std::optional<NetAddress> address_; // of the connection wanted; none while closed
    bool open_ = false;                 // as the program sees the port
    bool up_ = false;                   // the connection stands
    ComPortClient telnet_;
    LineDrain line_;
    std::vector<std::uint8_t> input_; // received program bytes
    std::vector<std::uint8_t> held_;  // written before the connection stood
    QString lost_; // why the last connection failed; empty while none has
};

} // namespace zorva
