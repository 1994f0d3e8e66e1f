#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/App.h"
#include "io/ConfigStore.h"
#include "io/Dialogs.h"
#include "io/SerialPort.h"
#include "link/LinkEvents.h"
#include "timers/Timers.h"

namespace zorva {

// What one machine of a service runs on, made by the front end: its port
// (only the kind its name needs) and its timers, which tick into the machine.
class MachineParts {
  public:
    virtual ~MachineParts() = default;
    virtual SerialPort& port() = 0;
    virtual TimerDriver& timers() = 0;
    // Where the timers' ticks go from now on.
    virtual void onTick(std::function<void(TimerId)> tick) = 0;
    // Told after every event with the link's state, for the wire trace.
    virtual void afterEvent(const LinkState&) {}
};

// How a transfer of the service ended: zorva-transfer's results, by the same
// names (resultName).
enum class MachineResult { Done, NoAnswer, Refused, FileError, PortError, Stopped };
const char* resultName(MachineResult result);

// One machine of a service: the window's App, on its own port and timers,
// driven without an operator for as long as the service runs. The keep-alive
// poll runs all the time, so the machine's link is always known. On request
// it receives the machine's program or sends one, one transfer at a time: a
// second request while one runs is refused (busy). It stands in for the
// operator as zorva-transfer does: it clicks a transfer's button as soon as
// the window would let it be used, answers the repeat questions Yes up to the
// retries and then No, and follows the link's outcomes to decide how the
// transfer ended. A program received is handed over, not saved to a file.
class Machine : private Dialogs, private LinkOutcomes, private ConfigStore {
  public:
    // How a transfer ended.
    struct Ended {
        Direction direction = Direction::Receive;
        MachineResult result = MachineResult::Done;
        std::string message; // why, for anything but Done
        std::string program; // the bytes received or sent (comment and image)
    };
    // Told from inside the machine's events; a listener may ask the machine
    // for its state, and start its next transfer, from inside them.
    class Listener {
      public:
        virtual ~Listener() = default;
        // The link was found answering, or not, or its port failed.
        virtual void linkChanged(const Machine&) {}
        virtual void transferStarted(const Machine&, Direction) {}
        virtual void transferProgress(const Machine&, const Progress&) {}
        virtual void transferEnded(const Machine&, const Ended&) {}
    };

    // Repeats answered Yes before the answer is No, as zorva-transfer's default.
    static constexpr int Retries = 2;
    // A transfer whose link does not move for this long has no answer, as
    // zorva-transfer's default --timeout.
    static constexpr std::int64_t TimeoutMs = 60'000;

    // config: the port number its parts' port opens, and the settings.
    // sendFile: where a program to send is written for the App to open.
    Machine(std::string name, std::unique_ptr<MachineParts> parts, const Configuration& config,
            std::filesystem::path sendFile, Listener& listener,
            std::function<std::int64_t()> nowMs);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Start-up as the window's: the port opens and the timers run. A port
    // that cannot be opened is tried again at each keep-alive poll.
    void start();

    // Asks for the machine's program. False, changing nothing, while a
    // transfer runs.
    bool receive();
    // Sends a program (comment and image). False, changing nothing, while a
    // transfer runs; raises Error when the program cannot be written for the
    // App to open.
    bool send(std::string_view program);

    const std::string& name() const { return name_; }
    // The machine answered the last poll: " In connection " in the window.
    bool inConnection() const { return connected_; }
    // Why the port failed, until the machine answers again; else empty.
    const std::string& portError() const { return portError_; }
    // The window's status text for the link, in English: " In connection "
    // or " No connection ".
    const std::string& linkText() const;
    bool busy() const { return job_.has_value(); }
    // The transfer under way: its direction, and its progress once it moves.
    std::optional<Direction> transfer() const;
    std::optional<Progress> progress() const;

  private:
    struct Job {
        // Spelled out: clang takes a nested struct with member initializers
        // for one without a default constructor inside its class.
        explicit Job(Direction d) : direction(d) {}
        Direction direction;
        bool started = false;  // the request went out, or the file to send was opened
        bool received = false; // the program came in whole, its check good
        bool ended = false;    // told; the App still has to let the program go
        int retries = 0;
        std::int64_t lastMoveMs = 0;
        std::optional<Progress> progress;
        std::optional<std::pair<MachineResult, std::string>> pending; // an end to take
        std::string program;
    };

    // Dialogs: no one to ask; a Save is declined, the program being taken.
    int MsgBox(const MessageBox& box) override;
    std::string ShowSave(CommonDialog& dialog) override;
    std::string ShowOpen(CommonDialog& dialog) override;

    // The link's outcomes: noted here, acted on once their event is over.
    void connected() override;
    void disconnected() override;
    void ready(Ready what) override;
    void transferStarted(Direction direction) override;
    void progress(const Progress& progress) override;
    void programReceived(const ReceivedProgram& program) override;
    void programConfirmed() override;
    void failed(const Failure& failure) override;
    std::optional<bool> question(const Question& question) override;

    // The configuration is given at start-up; no file is read or written.
    void open() override;
    std::int16_t readNumberRecord() override { return 0; }
    std::string readTextRecord() override { return {}; }
    void close() override {}
    void save(std::int16_t, std::int16_t, const std::string&) override {}

    // After every event: moves the transfer along and decides its end.
    void step();
    void click(Command command);
    void end(MachineResult result, std::string message);
    void endAfterEvent(MachineResult result, std::string message);
    void moved();
    void setLink(bool connected, std::string portError);

    // The machine's one port: every port number stands for it, so that the
    // window's fallback to a neighbour never opens another machine's port,
    // and one that could not be opened is tried again at the next write, as
    // after its device went away, so that a machine whose adapter is plugged
    // in later comes by itself.
    class OwnPort : public PortWrapper {
      public:
        OwnPort(SerialPort& port, std::int16_t number) : PortWrapper(port), number_(number) {}
        void setCommPort(std::int16_t number) override;
        void setPortOpen(bool open) override;
        void Output(std::span<const std::uint8_t> bytes) override;

      private:
        std::int16_t number_;
        bool reopen_ = false; // the last open failed
    };

    std::string name_;
    std::unique_ptr<MachineParts> parts_;
    Configuration config_;
    OwnPort port_;
    std::filesystem::path sendFile_;
    Listener& listener_;
    std::function<std::int64_t()> nowMs_;
    App app_;

    std::optional<Job> job_;
    bool connected_ = false;
    std::string portError_;
    bool readyTold_ = false; // the transfer buttons are usable after this event
    bool saveTold_ = false;  // the Save button shows after this event
    bool stepping_ = false;
};

} // namespace zorva
