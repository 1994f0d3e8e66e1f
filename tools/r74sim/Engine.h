#pragma once

// The R74's side of the line as a pure state machine: bytes and the time in,
// actions out. No I/O and no clock here, so that every rule, every fault and
// every timeout can be tried in a test without a terminal or a wait.

#include "r74sim/SimFrames.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace r74sim {

// A way to misbehave, chosen with --fault.
struct Fault {
    enum class Mode {
        None,
        Silent,      // polls get no answer
        Delay,       // polls are answered ms late
        Nak,         // good program frames get a NAK
        NoConfirm,   // program frames get no answer
        BadChecksum, // the data frame's trailer is wrong
        Short,       // the data frame lacks its last byte
        Long,        // the data frame has one byte more
        Pause,       // the data frame stops for ms after `after` bytes
        Garbage,     // 00 13 goes before the ACK to a poll
        AckLength,   // every ACK says length 1
        AckCheck,    // every ACK has a wrong check byte
        Hangup,      // the line goes dead after `after` bytes from the PC
        // Faults of a machine on TCP, carried out by whoever carries its
        // bytes; the engine answers as without a fault.
        Noise,    // random bytes between and inside the answers
        Vanished, // the machine's port is closed: connections are refused
    };
    Mode mode = Mode::None;
    std::uint64_t after = 0; // Pause: bytes before the pause; Hangup: bytes received
    std::uint64_t ms = 0;    // Delay, Pause
};

struct Action {
    enum class Kind {
        Send,   // write `bytes` delayMs after the bytes that caused it; log `text` as they start
        Store,  // keep `bytes` as a received program file; log `text` with where it went
        Log,    // log `text`
        HangUp, // log `text`, drop the line at once and end
    };
    Kind kind = Kind::Log;
    std::string text;
    Bytes bytes;
    std::int64_t delayMs = 0;
    // Send: after pauseAfter bytes (0: never), wait pauseMs before the rest.
    std::size_t pauseAfter = 0;
    std::int64_t pauseMs = 0;
};

struct EngineConfig {
    Bytes program = demoProgram(); // comment and image offered to an upload request
    std::int64_t answerDelayMs = 20;
    Fault fault;
    std::optional<std::uint64_t> faultCount; // none: the fault hits every time
    std::uint64_t faultEvery = 1;            // the fault takes every n-th chance
};

class Engine {
  public:
    // The PC gives up on a frame long before this; a partial frame that has
    // rested this long is dropped so that the next frame is read cleanly.
    static constexpr std::int64_t kStaleMs = 500;

    // Throws std::invalid_argument for a program that does not fit a data
    // frame, or a pause that would fall outside it.
    explicit Engine(EngineConfig config);

    // A new fault from now on, its count started anew; throws as the
    // constructor does.
    void setFault(const Fault& fault);

    // Bytes from the PC, received at nowMs (a monotonic clock in ms).
    std::vector<Action> onBytes(ByteView bytes, std::int64_t nowMs);

    // The passing of time: drops a stale partial frame.
    std::vector<Action> onTick(std::int64_t nowMs);

  private:
    bool faultHits(Fault::Mode mode);
    void dropStale(std::int64_t nowMs, std::vector<Action>& out);
    void decode(std::vector<Action>& out);
    void skipToStart(std::vector<Action>& out);
    Bytes takeFront(std::size_t count);
    void answerPoll(const Bytes& frame, std::vector<Action>& out);
    void answerRequest(const Bytes& frame, std::vector<Action>& out);
    void answerProgram(const Bytes& frame, std::vector<Action>& out);
    Bytes ackBytes(std::string& notes);

    EngineConfig config_;
    Bytes dataFrame_;
    std::deque<std::uint8_t> buffer_;
    std::int64_t lastByteMs_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t faultsDone_ = 0;
    std::uint64_t faultChances_ = 0;
    bool hungUp_ = false;
};

// A fault for one machine on TCP: --fault-for NAME=MODE, or a control line.
struct MachineFault {
    std::string name; // m0001, ...
    Fault fault;
    std::string text; // MODE as given, for the log
};

// The command line, without the program's name.
struct Options {
    std::string link; // "" with --tcp
    // Many machines on TCP ports, as on a serial device server, instead of
    // one on a pseudo-terminal: machine n is named machineName(n) and listens
    // on tcpPort + n - 1, or on a free port of its own with tcpPort 0.
    bool tcp = false;
    std::string tcpHost;
    std::uint16_t tcpPort = 0;
    unsigned machines = 1;
    std::string programsDir; // NAME.R74 in it, where there, is machine NAME's program
    std::string portsFile;   // "NAME PORT" lines, written once every machine listens
    std::vector<MachineFault> faultFor;
    std::vector<std::pair<std::string, std::uint64_t>> baudFor;
    std::string programFile; // "": the demo program
    std::string storeDir = ".";
    std::uint64_t baud = 0; // 0: write at once
    std::int64_t answerDelayMs = 20;
    Fault fault;
    std::string faultText; // as given, for the log
    std::optional<std::uint64_t> faultCount;
    std::uint64_t faultEvery = 1;
    std::string logFile;
    // Random bytes a second while noise is on (SIGUSR1 on, SIGUSR2 off).
    std::uint64_t noiseRate = 1'000'000;
    bool help = false;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws UsageError with a message that names the offending argument.
Options parseOptions(const std::vector<std::string>& args);

inline constexpr unsigned kMaxMachines = 9999;

// "m0001" for machine 1.
std::string machineName(unsigned number);

// NAME=MODE, as --fault-for takes it and the control input's "fault NAME=MODE"
// line; `what` heads the error. Throws UsageError for a name that is not one
// of `machines` machines, an unknown mode, or one a machine on TCP cannot have.
MachineFault parseMachineFault(const std::string& text, unsigned machines, const std::string& what);

std::string usageText();

} // namespace r74sim
