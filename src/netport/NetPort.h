#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/SerialPort.h"
#include "netport/ComPortClient.h"
#include "netport/NetAddress.h"
#include "netport/NetSocket.h"
#include "port/LineDrain.h"
#include "port/PortNames.h"
#include "port/PortSettings.h"

namespace zorva {

// A serial port on a serial device server: its number stands for
// rfc2217://HOST:PORT or tcp://HOST:PORT. To the program it is a serial port
// like any other; what it decides about the connection is all here, and the
// platform's socket only moves bytes and tells what happened.
// - Opening starts the connection and returns at once, so a device server
//   that is off never freezes the window. What is written before the port is
//   usable is held: until the connection stands, and on rfc2217:// until the
//   server has agreed to COM Port Control and BINARY and confirmed the
//   line's settings, so that nothing crosses a line not yet set.
// - A connection that is refused, cannot find its host, drops, stalls or
//   does not come up in time closes the port, which tells EventLost once, as
//   a local port whose device went away. From then on it connects again in
//   the background, one attempt at a time, and the next open takes a
//   connection that stands; while there is none, an open fails saying why,
//   as opening a device that is not there does.
// - A server that refuses an option it needs, or will not take a setting,
//   closes the port the same way, naming the address and what it refused.
//   It will refuse again, so the next attempt waits for the next open.
// - The output queue is what the far line, at the speed the server set and
//   the bits a character the settings give, has not yet carried: the socket
//   and the server take everything at once, which would make every transfer
//   look finished the moment it was written.
class NetPort : public SerialPort {
  public:
    // A connection that is not up after this long has failed, and so has a
    // server that has not agreed after as long again. As long as the longest
    // wait of the protocol, so a slow network is still given its chance.
    static constexpr int AnswerMs = 5000;
    // The pause between background attempts: short enough that the next poll
    // after the device server comes back finds the connection standing, long
    // enough that a server that stays off costs nothing.
    static constexpr int RetryMs = 200;
    // Bytes sent that the far end has not acknowledged after this long mean
    // it stopped answering (switched off, cable pulled); TCP alone would retry
    // for a quarter of an hour. The keep-alive poll gives it something to
    // acknowledge every 5 s.
    static constexpr int UnansweredMs = 12000;

    // names: what each port number stands for.
    NetPort(NetSocket& socket, PortNames names);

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

    // What the platform's socket tells.
    void onConnected();
    void onReceived(std::span<const std::uint8_t> bytes);
    void onFailed(SocketFailure failure, const std::string& detail);
    void onAlarm();

    // Why the port last closed itself, naming the address; empty while it
    // has not since it was opened.
    const std::string& lost() const { return lost_; }

  private:
    enum class Stage {
        Idle,       // no connection and no attempt
        Connecting, // an attempt under way
        Agreeing,   // connected; waiting for the server's agreement
        Ready,      // usable
        Waiting,    // failed; the next attempt follows after RetryMs
    };

    void connect();
    // Sets the far line from the settings and waits for its confirmation.
    void agree();
    void ready();
    void fail(const std::string& why, bool retrySoon);
    void stop();
    void sendData(std::span<const std::uint8_t> bytes);

    NetSocket& socket_;
    PortNames names_; // what each number stands for
    std::int16_t commPort_ = 1;
    std::string settings_ = DefaultSettings;
    LineSettings line_;
    std::optional<NetAddress> address_; // of the connection wanted; none while closed
    Stage stage_ = Stage::Idle;
    bool open_ = false; // as the program sees the port
    ComPortClient telnet_;
    LineDrain drain_;
    std::vector<std::uint8_t> input_; // received program bytes
    std::vector<std::uint8_t> held_;  // written before the port was usable
    std::string lost_;                // why the last connection failed; empty while none has
};

} // namespace zorva
