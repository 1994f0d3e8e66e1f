#pragma once

#include "io/SerialPort.h"
#include "netport/NetPort.h"
#include "netport/NetSocket.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

namespace zorva {

// The network port (NetPort, which decides everything about the connection)
// on QTcpSocket: this class only moves bytes, keeps the clock and the alarm,
// and tells NetPort what the socket did.
class QtNetPort : public QObject, public SerialPort, private NetSocket {
    Q_OBJECT

  public:
    explicit QtNetPort(PortNames names, QObject* parent = nullptr);
    ~QtNetPort() override;

    std::int16_t CommPort() const override { return net_.CommPort(); }
    void setCommPort(std::int16_t number) override { net_.setCommPort(number); }
    std::string Settings() const override { return net_.Settings(); }
    void setSettings(const std::string& settings) override { net_.setSettings(settings); }
    bool PortOpen() const override { return net_.PortOpen(); }
    void setPortOpen(bool open) override { net_.setPortOpen(open); }
    int InBufferCount() override { return net_.InBufferCount(); }
    std::vector<std::uint8_t> Input() override { return net_.Input(); }
    void Output(std::span<const std::uint8_t> bytes) override { net_.Output(bytes); }
    int OutBufferCount() override { return net_.OutBufferCount(); }

  signals:
    // The connection went away under the open port; emitted once per loss.
    void portLost(const QString& description);

  private:
    void connectTo(const std::string& host, std::uint16_t port, int unansweredMs) override;
    void send(std::span<const std::uint8_t> bytes) override;
    void abort() override;
    double nowUs() const override;
    void setAlarm(int ms) override;

    void onConnected();
    void onError(QAbstractSocket::SocketError error);

    QTcpSocket socket_;
    QTimer alarm_;
    QElapsedTimer clock_;
    int unansweredMs_ = 0;
    NetPort net_;
};

} // namespace zorva
