#pragma once

#include <string>

#include "vault/Vault.h"

namespace zorva::vault {

// zorva-vault's lines for people. Ids are shortened to 12 digits, times are
// local ("2026-12-13 02:00").

std::string localTime(std::int64_t seconds);
// "45 s", "12 min", "5 h", "3 d".
std::string age(std::int64_t seconds);

// id, time, action, user@host, port, comment, releases, reason.
std::string logLine(const Version& v);
// name, head, release, drift, last backup.
std::string statusLine(const MachineStatus& s);
std::string storedLine(const MachineName& machine, const Stored& stored);
std::string releaseLine(const MachineName& machine, const Release& r);
// Both versions and comments, the bytes that differ, each changed range.
std::string comparisonText(const MachineName& machine, const Comparison& c);

} // namespace zorva::vault
