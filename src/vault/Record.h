#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vault/Names.h"

namespace zorva::vault {

// Who stores a version, through which port and why.
struct StoreInfo {
    Action action = Action::Receive;
    std::string port; // as the transfer used it: COM1, a device, rfc2217://HOST:PORT; may be empty
    std::string user; // who: see processUser()
    std::string host; // where: see processHost()
    std::string reason; // may be empty
};

// Who releases a version and why; the reason is required.
struct ReleaseInfo {
    std::string user;
    std::string host;
    std::string reason;
};

// One version of a machine's program, as its commit records it. A commit a
// person made by hand may lack any of the trailers: those fields stay empty.
struct Version {
    std::string id;        // the commit's id, 40 hex digits
    std::int64_t time = 0; // when it was stored, seconds since 1970 UTC (the commit's time)
    std::string action;    // backup, receive, send or restore
    std::string machine;
    std::string port;
    std::string user;
    std::string host;
    std::string reason;
    std::string sha256;        // of the whole program, comment included
    std::string comment;       // the program's comment as words
    std::vector<int> releases; // the releases that name this version, oldest first
};

// A release: an annotated tag released/MACHINE/NUMBER on a version.
struct Release {
    int number = 0;
    std::string versionId;
    std::int64_t time = 0; // the tag's time
    std::string user;
    std::string host;
    std::string reason;
};

// The limits of the recorded texts, in bytes.
inline constexpr std::size_t MaxPort = 200;
inline constexpr std::size_t MaxUser = 64;
inline constexpr std::size_t MaxHost = 255;
inline constexpr std::size_t MaxReason = 500;

// The fields trimmed and checked (checkedText); user and host must be given,
// and may hold neither '<' nor '>' (they become the commit's author). Raises
// Error (BadInput).
StoreInfo checkedStoreInfo(const StoreInfo& info);
// The same for a release, whose reason must be given too.
ReleaseInfo checkedReleaseInfo(const ReleaseInfo& info);

// A version's commit message: a first line a person reads, then trailers a
// program reads (git interpret-trailers too): Action, Machine, Port, User,
// Host, SHA-256, Comment and, where given, Reason. info must be checked.
std::string versionMessage(const MachineName& machine, const StoreInfo& info,
                           std::string_view comment, std::string_view sha256);
// Fills the message's fields of v from its trailers; every value printable.
void readVersionMessage(std::string_view message, Version& v);

// A release's tag message: a first line, then Machine, Release, User, Host
// and Reason trailers. info must be checked.
std::string releaseMessage(const MachineName& machine, int number, const ReleaseInfo& info,
                           std::string_view comment);
// Fills user, host and reason of r from the message's trailers.
void readReleaseMessage(std::string_view message, Release& r);

} // namespace zorva::vault
