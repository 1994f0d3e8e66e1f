#pragma once

#include <string>

namespace zorva {

// A settings text such as "9600,n,8,1" taken apart.
struct LineSettings {
    int baud = 9600;
    char parity = 'n'; // n, e, o, m or s
    int dataBits = 8;  // 5 to 8
    int stopBits = 1;  // 1 or 2 (written "1.5" is not accepted)
};

// Parses speed, parity letter, data bits and stop bits, separated by commas.
// Raises Error (invalid property value, source the port) with a description
// that says what is wrong for any other text.
LineSettings parseSettings(const std::string& text);

} // namespace zorva
