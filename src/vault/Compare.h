#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vault/Record.h"

namespace zorva::vault {

// A run of image bytes that differ between two versions.
struct ChangedRange {
    std::size_t offset = 0; // from the image's start
    std::size_t length = 0;
    std::string a; // the first bytes of the range in the first version, in hex (ShownBytes at most)
    std::string b; // the same in the second version; empty past its end
};

// Two versions of one machine's program compared: the image is opaque bytes,
// so this says what a person can use: both comments (in the versions), how
// many bytes differ and where.
struct Comparison {
    Version a;
    Version b;
    std::string commentA; // each program's comment, read from its bytes
    std::string commentB;
    std::size_t imageBytesA = 0;
    std::size_t imageBytesB = 0;
    std::size_t differingBytes = 0; // the bytes past the shorter image's end count too
    std::vector<ChangedRange> ranges;
};

// How many bytes of each side a range shows.
inline constexpr std::size_t ShownBytes = 8;

// Compares the comments and the images of two programs; the versions are
// left for the caller to fill in.
Comparison comparePrograms(std::string_view a, std::string_view b);

} // namespace zorva::vault
