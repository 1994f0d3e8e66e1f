#pragma once

// Frames of the R74 line, built byte by byte for the simulator. Nothing here
// comes from the program's own code: the simulator is the second, independent
// reading of the wire format.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace r74sim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kStartByte = 0xAA;

// Type byte, offset 1 of every frame.
inline constexpr std::uint8_t kPoll = 0x05;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x07;
inline constexpr std::uint8_t kProgram = 0x10;
inline constexpr std::uint8_t kRequest = 0x20;
inline constexpr std::uint8_t kData = 0x40;

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kTrailerSize = 2;
inline constexpr std::size_t kShortFrameSize = 6;
inline constexpr std::size_t kCommentSize = 16;

// The PC always sends 21793 file bytes (comment and image) in a program frame.
inline constexpr std::size_t kProgramFileSize = 21793;
inline constexpr std::size_t kProgramFrameSize = kHeaderSize + kProgramFileSize + kTrailerSize;

// A data frame carries the comment, Delka image bytes, one further byte and the
// trailer. Delka 0 would make the PC check the frame as a short one, so a
// program file needs at least one image byte; Delka is 16 bits.
inline constexpr std::size_t kMinProgramFile = kCommentSize + 1;
inline constexpr std::size_t kMaxProgramFile = kCommentSize + 0xFFFF;

// "" when a program file of this many bytes can be sent in a data frame, else
// the reason why not.
std::string programSizeProblem(std::size_t fileSize);

// Sum of the bytes modulo 65536.
std::uint16_t sum16(ByteView bytes);

// The 16-bit trailer that brings the frame's sum to 0 modulo 65536.
std::uint16_t trailerFor(std::uint16_t sum);

// AA, type, 00 00, FF, check byte: the six bytes sum to 0xFF modulo 256.
Bytes shortFrame(std::uint8_t type);
bool shortFrameGood(ByteView frame);

// Long frames: every byte before the trailer plus the trailer read big-endian
// sums to 0 modulo 65536.
bool longFrameGood(ByteView frame);

// The R74's answer to an upload request, carrying a program file (comment and
// image). Throws std::invalid_argument when programSizeProblem() objects.
Bytes dataFrame(ByteView programFile);

// The frame the PC sends to the R74: header AA 10 55 21, the 21793 file bytes,
// trailer. Throws std::invalid_argument unless the file has exactly 21793 bytes.
Bytes programFrame(ByteView programFile);

// The program the simulator offers when none is given: 21793 bytes, comment
// "ZORVA DEMO 0001 ", the same image on every run. Machine n of many offers
// number n: comment "ZORVA DEMO n " (four digits) and an image of its own.
Bytes demoProgram(unsigned number = 1);

// "AA 06 00 00 FF 50"; at most maxBytes bytes, then " ...".
std::string hex(ByteView bytes, std::size_t maxBytes = 32);

} // namespace r74sim
