#pragma once

#include <cstdint>
#include <string>

#include "io/SerialPort.h"

namespace zorva {

// The three values the configuration file keeps.
struct Configuration {
    std::int16_t language = 0; // Jazyk: 0 Czech, 1 English, 2 German
    std::int16_t port = 1;     // the port number
    std::string settings = DefaultSettings;
};

// The configuration file's name; it lives in the working folder.
inline constexpr const char* ConfigFileName = "ZORVAcfg.txt";

// The configuration file as start-up reads it, one call per start-up step so
// that each can fail on its own, and as the configuration save writes it.
class ConfigStore {
  public:
    virtual ~ConfigStore() = default;

    // Raises Error 53 when the file does not exist.
    virtual void open() = 0;
    // A record of two fields: the first as a 16-bit number, the label discarded.
    virtual std::int16_t readNumberRecord() = 0;
    // A record of two fields: the first as text, the label discarded.
    virtual std::string readTextRecord() = 0;
    virtual void close() = 0;

    // Replaces the file with the three records; the old file stays intact when
    // this raises.
    virtual void save(std::int16_t jazyk, std::int16_t port, const std::string& settings) = 0;
};

} // namespace zorva
