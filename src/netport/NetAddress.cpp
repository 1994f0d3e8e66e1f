// Addresses come from the operator's environment or command line; still, only
// plain host names and addresses pass, so that nothing in one can reach a
// resolver or a socket as anything but a host and a port.

#include "netport/NetAddress.h"

#include "common/Error.h"

#include <cctype>

namespace zorva {

namespace {

// Every failure throws an Error that carries the whole text as written and the reason, so callers
// never get a partly filled address.
[[noreturn]] void reject(const std::string& text, const std::string& why) {
    throw Error(err::InvalidPortNumber, src::Port, "Invalid network port \"" + text + "\": " + why);
}

// True when each character is a letter, a digit or one of extra; an empty string gives true, so
// callers check emptiness themselves. The cast to unsigned char keeps bytes above 127 valid for
// isalnum.
bool allOf(const std::string& s, const char* extra) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && std::string(extra).find(c) == std::string::npos) return false;
    }
    return true;
}

} // namespace

std::optional<NetAddress> parseNetAddress(const std::string& device) {
    const std::size_t scheme = device.find("://");
    // Only text without "://" counts as a device path; anything with it either parses or throws.
    if (scheme == std::string::npos) return std::nullopt;
    NetAddress address;
    address.text = device;
    const std::string kind = device.substr(0, scheme);
    if (kind == "rfc2217")
        address.comPortControl = true;
    else if (kind != "tcp")
        reject(device, "it must start with rfc2217:// or tcp://");

    const std::string rest = device.substr(scheme + 3);
    std::string port;
    // Bracketed form, e.g. "[::1]:4000": the host is what lies between '[' and the first ']' and
    // must contain a colon; the port starts two characters after ']'.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) reject(device, "the IPv6 address has no closing ]");
        address.host = rest.substr(1, close - 1);
        if (address.host.empty() || address.host.find(':') == std::string::npos ||
            !allOf(address.host, ":."))
            reject(device, "\"" + address.host + "\" is not an IPv6 address");
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            reject(device, "the port number is missing (HOST:PORT)");
        port = rest.substr(close + 2);
    } else {
        // The last colon splits host from port, so "host:1:2" leaves the host "host:1", which the
        // colon check below rejects.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) reject(device, "the port number is missing (HOST:PORT)");
        address.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (address.host.empty()) reject(device, "the host is missing (HOST:PORT)");
        if (address.host.find(':') != std::string::npos)
            reject(device, "an IPv6 address must be written in brackets, [::1]:PORT");
        if (!allOf(address.host, ".-_"))
            reject(device, "\"" + address.host + "\" is not a host name or address");
    }
    // At most five digits keeps stol far from overflow; the range check still catches "99999"
    // (over 65535) and "0" (under 1).
    if (port.empty() || port.size() > 5 || !allOf(port, "") ||
        port.find_first_not_of("0123456789") != std::string::npos)
        reject(device, "the port must be a number from 1 to 65535");
    const long number = std::stol(port);
    if (number < 1 || number > 65535) reject(device, "the port must be a number from 1 to 65535");
    address.port = static_cast<std::uint16_t>(number);
    return address;
}

} // namespace zorva
