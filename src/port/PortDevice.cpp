// Port numbers name devices: COMn on Windows; elsewhere an environment
// variable lets the operator point a number at any device (a USB adapter has
// no fixed ttyS number), and the old motherboard ports are the fallback.

#include "port/PortDevice.h"

#include "common/Error.h"

#include <cstdlib>

namespace zorva {

std::string
portDevice(int n, const std::function<std::optional<std::string>(const std::string&)>& getenv) {
    if (n < 1)
        throw Error(err::InvalidPortNumber, src::Port,
                    "Invalid port number " + std::to_string(n) + ": it must be 1 or more");
#ifdef _WIN32
    (void)getenv;
    return "COM" + std::to_string(n);
#else
    const std::string name = "ZORVA_COM" + std::to_string(n);
    std::optional<std::string> value;
    if (getenv) {
        value = getenv(name);
    } else if (const char* raw = std::getenv(name.c_str())) {
        value = raw;
    }
    if (value && !value->empty()) return *value;
    return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

void checkPortNumber(bool open, std::int16_t current, std::int16_t number) {
    if (open)
        throw Error(err::PortAlreadyOpen, src::Port,
                    "The port number cannot change while COM" + std::to_string(current) +
                        " is open");
    if (number < 1)
        throw Error(err::InvalidPortNumber, src::Port,
                    "Invalid port number " + std::to_string(number) + ": it must be 1 or more");
}

} // namespace zorva
