#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorva {

// A port on a serial device server, as the operator writes it in place of a
// device: rfc2217://HOST:PORT (telnet with COM Port Control: the program sets
// the line) or tcp://HOST:PORT (raw: the server's line settings are fixed).
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
struct NetAddress {
    bool comPortControl = false; // rfc2217:// rather than tcp://
    std::string host;            // without brackets
    std::uint16_t port = 0;
    std::string text; // as written, for messages
};

// The address a device string stands for; nothing for a device path. Raises
// Error (invalid port number, source the port) naming the text and what is
// wrong with it for anything that looks like an address and is not a valid one.
std::optional<NetAddress> parseNetAddress(const std::string& device);

} // namespace zorva
