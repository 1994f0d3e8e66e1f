#pragma once

#include <string>
#include <string_view>

#include "link/Frames.h" // commentText

namespace zorva::vault {

// A program as the window saves it and the vault keeps it: the 16-byte
// comment, then the image. Shorter input is all comment and no image.

// The most a program can hold: the comment and the largest image a frame's
// 16-bit length can announce.
inline constexpr std::size_t MaxProgramBytes = 16 + 65535;

// The bytes after the comment.
std::string_view imageOf(std::string_view program);

// SHA-256 of the bytes, 64 lower-case hex digits, as zorva-transfer reports it.
std::string sha256Hex(std::string_view bytes);

// The bytes in upper-case hex, separated by blanks: "AA 05 00".
std::string hexBytes(std::string_view bytes);

// What git shows for a program in place of "Binary files differ": the
// comment, the image's size and the image as lines of 16 bytes, offsets
// counted from the image's start, so that a change of a few bytes is a change
// of a few lines.
std::string textDump(std::string_view program);

} // namespace zorva::vault
