#include "link/FrameSplitter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/Frames.h"
#include "support/Hex.h"

namespace zorva {
namespace {

using test::hex;

// A program frame as the sender builds it: the fixed header, 21793 bytes and
// the trailer of their sum.
std::vector<std::uint8_t> programFrame() {
    std::vector<std::uint8_t> f(frame::ProgramHeader.begin(), frame::ProgramHeader.end());
    for (int i = 0; i < frame::ProgramBytes; ++i)
        f.push_back(static_cast<std::uint8_t>(i * 7));
    const auto t = trailer(byteSum(0, f));
    f.insert(f.end(), t.begin(), t.end());
    return f;
}

std::string hexOf(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%s%02X", out.empty() ? "" : " ", b);
        out += text;
    }
    return out;
}

TEST(FrameSplitter, SplitsEachKindByWhatItsHeaderAnnounces) {
    const auto program = programFrame();
    ASSERT_EQ(program.size(), 21799u);
    std::vector<std::uint8_t> line = hex("13 AA 3F 00 00 FF 17");
    line.insert(line.end(), program.begin(), program.end());
    const auto tail = hex("AA 07 00 00 FF 4F AA 06");
    line.insert(line.end(), tail.begin(), tail.end());

    FrameSplitter splitter;
    std::vector<std::string> seen;
    // A byte at a time, as the pump writes, then the rest at once.
    for (std::size_t i = 0; i < 100; ++i) {
        for (const auto& f : splitter.feed(std::span(line).subspan(i, 1)))
            seen.push_back(describeFrame(f));
    }
    for (const auto& f : splitter.feed(std::span(line).subspan(100)))
        seen.push_back(describeFrame(f));

    const std::vector<std::string> want = {
        "1 bytes before a start byte: 13",
        "frame of type 3F, 6 bytes, check good: AA 3F 00 00 FF 17",
        "program frame, 21799 bytes, check good: AA 10 55 21 00 07 0E 15 1C 23 2A 31 38 3F 46 "
        "4D ... " +
            hexOf(std::span(program).last(3)),
        "NAK, 6 bytes, check good: AA 07 00 00 FF 4F",
    };
    EXPECT_EQ(seen, want);
    // The ACK's header alone is no frame yet.
    EXPECT_EQ(splitter.feed(hex("00 00 FF 50")).size(), 1u);
}

} // namespace
} // namespace zorva
