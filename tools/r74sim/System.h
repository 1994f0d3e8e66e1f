#pragma once

// What the simulator's two ways of running share with the system: the
// clock, the log, signals, and program files read and stored.

#include "r74sim/Engine.h"
#include "r74sim/SimFrames.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

namespace r74sim {

using Ns = std::int64_t;
inline constexpr Ns kNsPerMs = 1'000'000;
inline constexpr Ns kNever = std::numeric_limits<Ns>::max();

// Exit statuses.
inline constexpr int kExitSignal = 0; // ended by a signal
inline constexpr int kExitSystem = 1; // the system failed it
inline constexpr int kExitUsage = 2;  // a bad command line or file
inline constexpr int kExitHangUp = 3; // the hangup fault ended the line

// A failure of the system, not of the input: exit status 1.
struct SystemError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "what: " and errno's text.
std::string errnoText(const std::string& what);

Ns monotonicNs();

// Every line goes to stdout and, when a file is named, to it too, each
// headed by the local time to the millisecond.
class Logger {
  public:
    // Throws UsageError when the file cannot be opened.
    explicit Logger(const std::string& path);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void line(const std::string& text);

  private:
    std::FILE* file_ = nullptr;
};

// SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2 arrive as their numbers, one
// byte each, on the descriptor returned; SIGPIPE is ignored.
int catchSignals();

// For the log's first lines: where a program comes from, its size and its
// comment ("demo 21793 bytes \"ZORVA DEMO 0001 \""); "9600 bit/s" or
// "unpaced"; ", fault MODE" with its count and spread, or "" for none.
std::string programText(const std::string& source, const Bytes& program);
std::string speedText(std::uint64_t baud);
std::string faultText(const std::string& mode, const Options& options);

// A program file, checked to fit a data frame; throws UsageError.
Bytes readProgram(const std::string& path);

// The folder that received programs go to.
class ProgramStore {
  public:
    // Makes the folder when missing; throws UsageError when it cannot.
    explicit ProgramStore(const std::string& dir);

    const std::filesystem::path& dir() const { return dir_; }

    // The next free PREFIXreceived-NNN.R74; an earlier run's files are kept.
    // Throws SystemError.
    std::string save(const Bytes& bytes, const std::string& prefix = "");

    // Saves the bytes of the engine's Store action; returns its log line,
    // which says where they went or why they could not be kept.
    std::string keep(const Action& store, const std::string& prefix = "");

  private:
    std::filesystem::path dir_;
    std::map<std::string, unsigned> next_; // by prefix
};

} // namespace r74sim
