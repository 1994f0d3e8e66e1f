// The settings text of the serial port, taken apart strictly: four fields
// separated by commas, no blanks anywhere, so that what the operator typed and
// what the port uses can never differ by a silently dropped character.

#include "port/PortSettings.h"

#include "common/Error.h"

#include <cctype>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva {

namespace {

// Fast USB adapters go up to a few megabits; anything above is a typing error.
constexpr int kMaxBaud = 4000000;

[[noreturn]] void reject(const std::string& text, const std::string& why) {
    throw Error(err::InvalidPropertyValue, src::Port,
                "Invalid port settings \"" + text + "\": " + why);
}

std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// Decimal digits only; returns 0 for anything else or a value above kMaxBaud,
// checked digit by digit so that a long number cannot overflow.
int parseBaud(std::string_view field) {
    if (field.empty()) return 0;
    int value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > kMaxBaud) return 0;
    }
    return value;
}

// The one table of parity letters, read both ways.
constexpr std::pair<char, Parity> kParityLetters[] = {
    {'n', Parity::None}, {'e', Parity::Even},  {'o', Parity::Odd},
    {'m', Parity::Mark}, {'s', Parity::Space},
};

std::optional<Parity> parseParity(std::string_view field) {
    if (field.size() != 1) return std::nullopt;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(field[0])));
    for (const auto& [l, parity] : kParityLetters)
        if (l == letter) return parity;
    return std::nullopt;
}

} // namespace

LineSettings parseSettings(const std::string& text) {
    const std::vector<std::string_view> fields = splitFields(text);
    if (fields.size() != 4)
        reject(text, "expected speed, parity, data bits and stop bits separated by commas, "
                     "such as 9600,n,8,1");

    LineSettings settings;
    settings.baud = parseBaud(fields[0]);
    if (settings.baud == 0)
        reject(text, "speed must be a whole number from 1 to " + std::to_string(kMaxBaud));

    const std::optional<Parity> parity = parseParity(fields[1]);
    if (!parity) reject(text, "parity must be n, e, o, m or s");
    settings.parity = *parity;

    if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8')
        reject(text, "data bits must be 5, 6, 7 or 8");
    settings.dataBits = static_cast<DataBits>(fields[2][0] - '0');

    if (fields[3] != "1" && fields[3] != "2") reject(text, "stop bits must be 1 or 2");
    settings.stopBits = static_cast<StopBits>(fields[3][0] - '0');

    return settings;
}

int LineSettings::bitsPerChar() const {
    return 1 + static_cast<int>(dataBits) + (parity == Parity::None ? 0 : 1) +
           static_cast<int>(stopBits);
}

char parityLetter(Parity parity) {
    for (const auto& [letter, p] : kParityLetters)
        if (p == parity) return letter;
    return '?'; // not reached: the table has every parity
}

std::string settingsText(const LineSettings& line) {
    return std::to_string(line.baud) + ',' + parityLetter(line.parity) + ',' +
           std::to_string(static_cast<int>(line.dataBits)) + ',' +
           std::to_string(static_cast<int>(line.stopBits));
}

} // namespace zorva
