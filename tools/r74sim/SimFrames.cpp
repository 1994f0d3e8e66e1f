#include "r74sim/SimFrames.h"

#include <cstdio>
#include <stdexcept>

namespace r74sim {

std::string programSizeProblem(std::size_t fileSize) {
    if (fileSize < kMinProgramFile)
        return "the program file holds " + std::to_string(fileSize) + " bytes; it needs at least " +
               std::to_string(kMinProgramFile) + " (a 16-byte comment and at least one image byte)";
    if (fileSize > kMaxProgramFile)
        return "the program file has more than " + std::to_string(kMaxProgramFile) +
               " bytes; a data frame carries a 16-byte comment and at most 65535 image bytes";
    return {};
}

std::uint16_t sum16(ByteView bytes) {
    std::uint16_t sum = 0;
    for (std::uint8_t b : bytes)
        sum = static_cast<std::uint16_t>(sum + b);
    return sum;
}

std::uint16_t trailerFor(std::uint16_t sum) {
    return static_cast<std::uint16_t>(0x10000 - sum);
}

static void appendTrailer(Bytes& frame) {
    std::uint16_t trailer = trailerFor(sum16(frame));
    frame.push_back(static_cast<std::uint8_t>(trailer >> 8));
    frame.push_back(static_cast<std::uint8_t>(trailer & 0xFF));
}

// The short rule is the long rule over the header: FF and the check byte,
// read as one 16-bit number, make the header's sum 0 modulo 65536.
Bytes shortFrame(std::uint8_t type) {
    Bytes frame{kStartByte, type, 0x00, 0x00};
    appendTrailer(frame);
    return frame;
}

bool shortFrameGood(ByteView frame) {
    if (frame.size() != kShortFrameSize) return false;
    return (sum16(frame) & 0xFF) == 0xFF;
}

bool longFrameGood(ByteView frame) {
    if (frame.size() < kHeaderSize + kTrailerSize) return false;
    std::size_t body = frame.size() - kTrailerSize;
    auto trailer = static_cast<std::uint16_t>(frame[body] << 8 | frame[body + 1]);
    return static_cast<std::uint16_t>(sum16(frame.first(body)) + trailer) == 0;
}

namespace {

// Header and body of a long frame, with room for the rest. Built byte by byte
// into reserved room: GCC 12 misreads an insert after a four-byte initializer
// list as a write past it (-Warray-bounds).
Bytes longFrameStart(std::uint8_t type, std::size_t length, ByteView body) {
    Bytes frame;
    frame.reserve(kHeaderSize + body.size() + 1 + kTrailerSize);
    frame.push_back(kStartByte);
    frame.push_back(type);
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length & 0xFF));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

} // namespace

Bytes dataFrame(ByteView programFile) {
    if (std::string problem = programSizeProblem(programFile.size()); !problem.empty())
        throw std::invalid_argument(problem);
    Bytes frame = longFrameStart(kData, programFile.size() - kCommentSize, programFile);
    // The byte after the image is not kept by the PC; it only counts in the sum.
    frame.push_back(0x00);
    appendTrailer(frame);
    return frame;
}

Bytes programFrame(ByteView programFile) {
    if (programFile.size() != kProgramFileSize)
        throw std::invalid_argument("a program frame carries exactly 21793 file bytes, not " +
                                    std::to_string(programFile.size()));
    Bytes frame = longFrameStart(kProgram, kProgramFileSize, programFile);
    appendTrailer(frame);
    return frame;
}

Bytes demoProgram(unsigned number) {
    char comment[kCommentSize + 1];
    std::snprintf(comment, sizeof comment, "ZORVA DEMO %04u ", number % 10000);
    Bytes file(comment, comment + kCommentSize);
    // Varied bytes, start bytes among them, so that a receiver that looks for
    // frames inside the image shows up; shifted by the number, so that one
    // machine's program is never taken for another's.
    for (std::size_t i = 0; file.size() < kProgramFileSize; ++i)
        file.push_back(static_cast<std::uint8_t>(i * 37 + (i >> 7) + (number - 1)));
    return file;
}

std::string hex(ByteView bytes, std::size_t maxBytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < maxBytes; ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        if (!text.empty()) text += ' ';
        text += digits;
    }
    if (bytes.size() > maxBytes) text += " ...";
    return text;
}

} // namespace r74sim
