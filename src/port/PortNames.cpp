// Port numbers name devices: COMn on Windows; elsewhere a variable lets the
// operator point a number at any device (a USB adapter has no fixed ttyS
// number) or at a machine on the network, and the old motherboard ports are
// the fallback.

#include "port/PortNames.h"

#include <charconv>
#include <string_view>

#include "common/Error.h"

namespace zorva {

PortNames::PortNames([[maybe_unused]] const char* const* environment) {
#ifndef _WIN32
    constexpr std::string_view Prefix = "ZORVA_COM";
    for (const char* const* entry = environment; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (!text.starts_with(Prefix) || equals == std::string_view::npos) continue;
        const std::string_view digits = text.substr(Prefix.size(), equals - Prefix.size());
        int n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // ZORVA_COM1, not ZORVA_COM01 nor ZORVA_COM1X; an empty value is unset.
        if (ec != std::errc() || end != digits.data() + digits.size() || n < 1 ||
            std::to_string(n) != digits || equals + 1 == text.size())
            continue;
        names_[n] = PortName(std::string(text.substr(equals + 1)));
    }
#endif
}

void PortNames::pin(int n, PortName name) {
    names_[n] = std::move(name);
}

namespace {
void checkAtLeastOne(int n) {
    if (n < 1)
        throw Error(err::InvalidPortNumber, src::Port,
                    "Invalid port number " + std::to_string(n) + ": it must be 1 or more");
}
} // namespace

PortName PortNames::operator()(int n) const {
    checkAtLeastOne(n);
    if (const auto it = names_.find(n); it != names_.end()) return it->second;
#ifdef _WIN32
    return PortName("COM" + std::to_string(n));
#else
    return PortName("/dev/ttyS" + std::to_string(n - 1));
#endif
}

void checkPortNumber(bool open, std::int16_t current, std::int16_t number) {
    if (open)
        throw Error(err::PortAlreadyOpen, src::Port,
                    "The port number cannot change while COM" + std::to_string(current) +
                        " is open");
    checkAtLeastOne(number);
}

} // namespace zorva
