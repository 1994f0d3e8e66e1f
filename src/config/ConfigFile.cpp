#include "config/ConfigFile.h"

#include "common/Error.h"
#include "files/ReadFile.h"
#include "files/SafeWrite.h"
#include "files/Utf8Path.h"
#include <string_view>

#include "texts/Cp1250.h"

namespace zorva {

namespace {

// A real configuration file is 68 bytes; anything past this is not ours to read.
constexpr std::size_t MaxConfigBytes = 64 * 1024;

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

void ConfigFile::open() {
    content_ = readFileStart(path_, MaxConfigBytes);
    // Some editors put a UTF-8 byte-order mark in front; it is not part of the text.
    pos_ = content_.starts_with(Utf8Bom) ? Utf8Bom.size() : 0;
    lineStart_ = true;
    open_ = true;
}

bool ConfigFile::findField() {
    if (!open_) {
        throw Error(err::PathFileAccess, src::Program, utf8(path_) + " is not open");
    }
    // Blanks before a field are skipped, and so are blank lines where a field
    // would begin a line. A line end after a comma closes an empty field.
    for (;;) {
        while (pos_ < content_.size() && (content_[pos_] == ' ' || content_[pos_] == '\t'))
            ++pos_;
        if (!lineStart_ || pos_ >= content_.size() || !isLineEnd(content_[pos_])) break;
        skipLineEnd();
    }
    return pos_ < content_.size();
}

void ConfigFile::skipLineEnd() {
    const bool cr = content_[pos_] == '\r';
    ++pos_;
    if (cr && pos_ < content_.size() && content_[pos_] == '\n') ++pos_;
    lineStart_ = true;
}

std::string ConfigFile::readField() {
    if (!findField()) {
        throw Error(err::InputPastEnd, src::Program, "Input past end of file " + utf8(path_));
    }
    std::string value;
    if (content_[pos_] == '"') {
        const std::size_t close = content_.find('"', pos_ + 1);
        const std::size_t end = close == std::string::npos ? content_.size() : close;
        value = content_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = close == std::string::npos ? end : close + 1;
        // Whatever follows the closing mark up to the separator is not part of the field.
        while (pos_ < content_.size() && content_[pos_] != ',' && !isLineEnd(content_[pos_])) {
            ++pos_;
        }
    } else {
        const std::size_t end = content_.find_first_of(",\r\n", pos_);
        const std::size_t stop = end == std::string::npos ? content_.size() : end;
        value = content_.substr(pos_, stop - pos_);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        pos_ = stop;
    }
    // Past the separator: a comma, or a line end (CR LF counts as one).
    lineStart_ = false;
    if (pos_ < content_.size()) {
        if (content_[pos_] == ',') {
            ++pos_;
        } else {
            skipLineEnd();
        }
    }
    return cp1250::decode(value);
}

void ConfigFile::skipLabel() {
    // The label is never used: one missing at the very end of the file costs nothing.
    if (findField()) readField();
}

std::int16_t ConfigFile::readNumberRecord() {
    const std::string field = readField();
    skipLabel();
    std::size_t i = 0;
    const bool negative = !field.empty() && field[0] == '-';
    if (!field.empty() && (field[0] == '-' || field[0] == '+')) i = 1;
    if (i >= field.size()) {
        throw Error(err::TypeMismatch, src::Program,
                    "Type mismatch: " + quoted(field) + " in " + utf8(path_) + " is not a number");
    }
    long value = 0;
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') {
            throw Error(err::TypeMismatch, src::Program,
                        "Type mismatch: " + quoted(field) + " in " + utf8(path_) +
                            " is not a number");
        }
        value = value * 10 + (field[i] - '0');
        if (value > 32768) break;
    }
    if (negative) value = -value;
    if (value < -32768 || value > 32767) {
        throw Error(err::Overflow, src::Program,
                    "Overflow: " + field + " in " + utf8(path_) + " is outside -32768 to 32767");
    }
    return static_cast<std::int16_t>(value);
}

std::string ConfigFile::readTextRecord() {
    std::string field = readField();
    skipLabel();
    return field;
}

void ConfigFile::close() {
    open_ = false;
    content_.clear();
    pos_ = 0;
}

std::string ConfigFile::format(std::int16_t jazyk, std::int16_t port, const std::string& settings) {
    const std::string text = std::to_string(jazyk) + ",\"jazyk\"\r\n" + std::to_string(port) +
                             ",\"port COMM\"\r\n" + quoted(settings) +
                             ",\"Nastavení sériového portu\"\r\n";
    std::string bytes;
    if (!cp1250::encode(text, bytes)) {
        throw Error(err::InvalidPropertyValue, src::Program,
                    "The settings text " + quoted(settings) +
                        " cannot be written in the configuration file's code page");
    }
    return bytes;
}

void ConfigFile::save(std::int16_t jazyk, std::int16_t port, const std::string& settings) {
    writeFileAtomically(path_, format(jazyk, port, settings));
}

} // namespace zorva
