#pragma once

#include <string>

namespace zorva {

// Parity as the line carries it; the settings text writes it as one letter.
enum class Parity { None, Even, Odd, Mark, Space };
// Data bits and stop bits a character; the values are the counts.
enum class DataBits { Five = 5, Six = 6, Seven = 7, Eight = 8 };
enum class StopBits { One = 1, Two = 2 }; // written "1.5" is not accepted

// A settings text such as "9600,n,8,1" taken apart.
struct LineSettings {
    int baud = 9600;
    Parity parity = Parity::None;
    DataBits dataBits = DataBits::Eight;
    StopBits stopBits = StopBits::One;

    // Bits on the line for one byte: start bit, data bits, parity bit, stop bits.
    int bitsPerChar() const;
    bool operator==(const LineSettings&) const = default;
};

// The settings text's letter for a parity, lower case: n, e, o, m or s.
char parityLetter(Parity parity);

// Parses speed, parity letter, data bits and stop bits, separated by commas.
// Raises Error (invalid property value, source the port) with a description
// that says what is wrong for any other text.
LineSettings parseSettings(const std::string& text);

// The settings written out as a settings text, parity in lower case.
std::string settingsText(const LineSettings& line);

} // namespace zorva
