#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zorva {

// The device that port number n stands for: "COMn" on Windows; elsewhere the
// environment variable ZORVA_COMn when it is set and not empty (any path: a
// USB adapter, /dev/serial/by-id/..., a pseudo-terminal), else /dev/ttyS<n-1>.
// getenv is injectable for tests.
std::string
portDevice(int n,
           const std::function<std::optional<std::string>(const std::string&)>& getenv = nullptr);

// Raises Error unless a port may take this number now: not while it is open
// (current is the number in use), and never one below 1.
void checkPortNumber(bool open, std::int16_t current, std::int16_t number);

} // namespace zorva
