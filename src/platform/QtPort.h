#pragma once

#include "platform/QtCommPort.h"
#include "platform/QtNetPort.h"

#include <QObject>

namespace zorva {

// The serial port of every front end: a local port, or a port on a serial
// device server where the port's number stands for a network address. Which
// one is chosen each time the port opens, from what the number stands for
// then; the program sees one port either way.
class QtPort : public QObject, public SerialPort {
    Q_OBJECT

  public:
    explicit QtPort(PortNames names, QObject* parent = nullptr);

    std::int16_t CommPort() const override { return local_.CommPort(); }
    void setCommPort(std::int16_t number) override;
    std::string Settings() const override { return local_.Settings(); }
    void setSettings(const std::string& settings) override;
    bool PortOpen() const override { return active_->PortOpen(); }
    void setPortOpen(bool open) override;
    int InBufferCount() override { return active_->InBufferCount(); }
    std::vector<std::uint8_t> Input() override { return active_->Input(); }
    void Output(std::span<const std::uint8_t> bytes) override { active_->Output(bytes); }
    int OutBufferCount() override { return active_->OutBufferCount(); }
    bool mayReopen() const override { return active_->mayReopen(); }

    // What the port's number stands for now: what it opens.
    PortName name() const { return names_(CommPort()); }

  signals:
    // The device or the connection went away under the open port; once per loss.
    void portLost(const QString& description);

  private:
    PortNames names_;
    QtCommPort local_;
    QtNetPort net_;
    SerialPort* active_ = &local_;
};

} // namespace zorva
