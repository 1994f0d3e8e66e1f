#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorva {

// zorva-transfer's own words: its messages, its result line and its progress
// line, each in the window's three languages, so that a run speaks one of
// them. %1 to %9 stand for the arguments.
enum class Say {
    PortCannotOpen,     // %1: why
    PortNotOpened,      // the port is not open after start-up
    PortLost,           // %1: why
    DeviceWentAway,     // why, when the port only said that it closed itself
    NoAnswerWithin,     // %1: seconds
    RefusedAfter,       // %1: retries used
    NotConfirmedAfter,  // %1: retries used
    CorruptAfter,       // %1: retries used
    CannotMake,         // %1: the folder, %2: why
    LongerThanAProgram, // %1: the file, %2: its bytes, %3: a program's
    StoppedBySignal,    // %1: the signal
    ReceivedInto,       // %1: bytes, %2: the comment, %3: the port, %4: the file
    SentTo,             // %1: the file, %2: bytes, %3: the comment, %4: the port
    Answers,            // %1: the port
    Unchanged,          // %1: the port, %2: the comment, %3: the file
    VaultVersion,       // %1: the machine, %2: the version, %3: the vault
    KeptAs,             // %1: a VaultVersion
    Ended,              // %1: the command, %2: the result, %3: the port, %4: the message
    ResultDone,         // the results, as the result line names them
    ResultUnchanged,
    ResultNoAnswer,
    ResultRefused,
    ResultFileError,
    ResultPortError,
    ResultStopped,
    ProgressBytes, // %1: bytes done, %2: of, %3: percent
    ProgressLeft,  // %1: bytes a second, %2: minutes:seconds
};

// The language a run speaks when the configuration names none.
inline constexpr std::int16_t TransferDefaultLanguage = 1;

// The words in language (0 Czech, 1 English, 2 German; any other reads as
// English) with the arguments put in.
std::string say(std::int16_t language, Say what, const std::vector<std::string>& args = {});

} // namespace zorva
