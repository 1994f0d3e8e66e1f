#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "link/LinkState.h"

namespace zorva {

using ShortFrame = std::array<std::uint8_t, 6>;

namespace frame {
inline constexpr std::uint8_t Start = 0xAA;
inline constexpr std::uint8_t Poll = 0x05;
inline constexpr std::uint8_t Ack = 0x06;
inline constexpr std::uint8_t Nak = 0x07;
inline constexpr std::uint8_t Program = 0x10;
inline constexpr std::uint8_t Request = 0x20;
inline constexpr std::uint8_t Data = 0x40;

// Every frame starts with the start byte, the type and a 16-bit length, high
// byte first.
inline constexpr int HeaderBytes = 4;
// A short frame is its header (length 0), 0xFF and a check byte.
inline constexpr int ShortBytes = 6;
// A long frame ends in a 16-bit check, high byte first.
inline constexpr int TrailerBytes = 2;

// The program frame always announces 21793 bytes, whatever file is sent.
inline constexpr int ProgramBytes = 21793;
inline constexpr std::array<std::uint8_t, 4> ProgramHeader{Start, Program, 0x55, 0x21};

// A data frame is its length field plus header, comment, one further byte
// and trailer.
inline constexpr int DataOverhead = 23;
// Where the comment, and after it the image, begin in a data frame.
inline constexpr int CommentOffset = HeaderBytes;
inline constexpr int CommentBytes = 16;
// The data frame of a whole program: its image and comment are what a
// program frame carries.
inline constexpr int DataFrameBytes = ProgramBytes - CommentBytes + DataOverhead;

// The size of the frame that a header of this type and length announces: a
// data frame's length counts its image only, a program frame's every byte
// between header and trailer; every other frame is short.
int announcedSize(std::uint8_t type, int length);
} // namespace frame

// The bytes added to sum, modulo 65536: the one sum behind every check of
// the line, the short frames' (its low byte) and the long frames'.
std::int32_t byteSum(std::int32_t sum, std::span<const std::uint8_t> bytes);

// True when a whole frame passes its check. Six bytes: they sum to 0xFF
// modulo 256. Longer: the bytes before the trailer, plus the trailer read as
// one big-endian number, sum to 0 modulo 65536.
bool checkPasses(std::span<const std::uint8_t> frame);

// A six-byte frame of the given type with length 0: the check byte makes all
// six bytes sum to 0xFF modulo 256.
ShortFrame shortFrame(std::uint8_t type);

// The poll (AA 05 00 00 FF 51) and the upload request (AA 20 00 00 FF 36).
inline ShortFrame pollFrame() {
    return shortFrame(frame::Poll);
}
inline ShortFrame requestFrame() {
    return shortFrame(frame::Request);
}

// Adds one byte of the outgoing program frame to KSuma, modulo 65536.
void PridejKSum(LinkState& s, std::uint8_t byte);

// The trailer for a running sum: (65536 - sum) mod 65536, high byte first.
std::array<std::uint8_t, 2> trailer(std::int32_t sum);

// The link's check of the frame at the head of held, whose length field is
// delka: 0 selects the short rule over six bytes, any other value the long
// rule over delka + 23 bytes. A frame longer than held fails.
bool checkPasses(std::span<const std::uint8_t> held, std::uint16_t delka);

// True when the frame at the head of the receive buffer passes the link's
// check, by Delka. A frame that would not fit the buffer fails.
bool PR_KSUM(const LinkState& s);

// The program a data frame at the head of the buffer carries: its comment and
// image, Delka + 16 bytes from offset 4, as far as they are held. Bytes that
// came after the frame are no part of it: the checksum never covered them.
std::string_view receivedProgram(const LinkState& s);

// A program's comment (its first 16 bytes, Windows-1250) as words, without
// the blanks and zero bytes that fill it out.
std::string commentText(std::string_view program);

} // namespace zorva
