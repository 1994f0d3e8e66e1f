/*
 * Checks how FrameSplitter cuts a byte stream into described pieces: in the sent direction by what
 * each header announces, and in the received direction as the decoder would take it. Each test
 * feeds byte spans, each with a time in milliseconds, to feed. It collects the description of
 * every returned piece and compares the whole list. A description gives the kind, the size, the
 * check result and the bytes; long pieces show their first sixteen bytes, "..." and their last
 * three. programFrame and hexOf build the expected program frame. The received cases run as one
 * parameterised table.
 */
#include "link/FrameSplitter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "link/Frames.h"
#include "support/Hex.h"

namespace zorva {
namespace {

using Direction = FrameSplitter::Direction;
using test::hex;

// A program frame as the sender builds it: the fixed header, 21793 bytes and
// the trailer of their sum.
std::vector<std::uint8_t> programFrame() {
    // The header goes in first so that the sum taken for the trailer covers the header as well as
    // the body.
    std::vector<std::uint8_t> f(frame::ProgramHeader.begin(), frame::ProgramHeader.end());
    // i * 7 truncated to a byte gives 00 07 0E 15 ..., which are the bytes the expected
    // description shows after the header AA 10 55 21.
    for (int i = 0; i < frame::ProgramBytes; ++i)
        f.push_back(static_cast<std::uint8_t>(i * 7));
    // The trailer comes last, so the frame is 4 header bytes + 21793 body bytes + 2 trailer bytes
    // = 21799, as the test asserts.
    const auto t = trailer(byteSum(0, f));
    f.insert(f.end(), t.begin(), t.end());
    return f;
}

// Writes two uppercase hex digits per byte with a single space between bytes and none before the
// first, matching the byte text inside descriptions. text[4] fits " XX" plus the terminator.
std::string hexOf(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%s%02X", out.empty() ? "" : " ", b);
        out += text;
    }
    return out;
}

// Keeps only the description text of each piece, so that the tests compare plain strings.
std::vector<std::string> descriptions(const std::vector<FrameSplitter::Piece>& pieces) {
    std::vector<std::string> out;
    for (const auto& p : pieces)
        out.push_back(p.description);
    return out;
}

// The line holds a poll, the program frame, an upload request and the first two bytes of an ACK,
// in that order.
TEST(FrameSplitter, SentFramesGoByWhatTheirHeaderAnnounces) {
    const auto program = programFrame();
    ASSERT_EQ(program.size(), 21799u);
    std::vector<std::uint8_t> line = hex("AA 05 00 00 FF 51");
    line.insert(line.end(), program.begin(), program.end());
    const auto tail = hex("AA 20 00 00 FF 36 AA 06");
    line.insert(line.end(), tail.begin(), tail.end());

    FrameSplitter splitter(Direction::Sent);
    std::vector<std::string> seen;
    // A byte at a time, as the pump writes, then the rest at once, seconds
    // apart: what the program sends is never given up.
    for (std::size_t i = 0; i < 100; ++i) {
        // Byte i is fed at 10 * i ms, so the first 100 bytes arrive over 990 ms and every gap is
        // 10 ms.
        for (const auto& p : splitter.feed(std::span(line).subspan(i, 1), 10 * i))
            seen.push_back(p.description);
    }
    // The remaining 21713 bytes arrive 4010 ms after the last single byte. The program frame is
    // still described whole, because sent data is never timed out.
    for (const auto& p : splitter.feed(std::span(line).subspan(100), 5000))
        seen.push_back(p.description);

    // The trailing AA 06 gives no piece here: fewer than six bytes are held.
    const std::vector<std::string> want = {
        "poll, 6 bytes, check good: AA 05 00 00 FF 51",
        "program frame, 21799 bytes, check good: AA 10 55 21 00 07 0E 15 1C 23 2A 31 38 3F 46 "
        "4D ... " +
            hexOf(std::span(program).last(3)),
        "upload request, 6 bytes, check good: AA 20 00 00 FF 36",
    };
    EXPECT_EQ(seen, want);
    // The ACK's header alone is no frame yet.
    EXPECT_EQ(splitter.feed(hex("00 00 FF 50"), 6000).size(), 1u);
}

// What the program receives, read in chunks at the times given, splits and
// checks as the decoder takes it.
struct Chunk {
    // The time in milliseconds at which this chunk is fed to the splitter.
    std::int64_t atMs;
    // The chunk's bytes as hex text for hex().
    const char* bytes;
};
struct ReceivedCase {
    const char* name;
    std::vector<Chunk> chunks;
    // The full expected list of descriptions. Bytes still held at the end, with no piece yet, do
    // not appear in it.
    std::vector<std::string> pieces;
};

// A data frame whose length field is 0: 23 bytes, of which PR_KSUM checks
// the first six by the short rule, as it checks an ACK.
const char* const EmptyDataFrame =
    "AA 40 00 00 FF 16 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11";

// Worked sizes: a length field of 0 gives 0 + 23 = 23 bytes, 1 gives 24, and FF FF gives 65535 +
// 23 = 65558. A 199 ms pause keeps a frame whole, while a 200 ms pause gives it up.
const ReceivedCase receivedCases[] = {
    {"bytes before a start byte go as one piece",
     {{0, "00 13 AA 06 00 00 FF 50"}},
     {"2 bytes before a start byte: 00 13", "ACK, 6 bytes, check good: AA 06 00 00 FF 50"}},
    {"a frame of an unknown type is its start byte and the bytes up to the next",
     {{0, "AA 41 AA 06 00 00 FF 50 AA 3F 00 00 FF 17"}},
     {"frame of type 41, 2 bytes: AA 41", "ACK, 6 bytes, check good: AA 06 00 00 FF 50",
      "frame of type 3F, 6 bytes: AA 3F 00 00 FF 17"}},
    {"two start bytes: the first is a frame of type AA",
     {{0, "AA AA 07 00 00 FF 4F"}},
     {"frame of type AA, 1 bytes: AA", "NAK, 6 bytes, not checked: AA 07 00 00 FF 4F"}},
    {"nothing is decided before six bytes are held", {{0, "AA 41 00"}, {50, "13"}}, {}},
    {"an ACK with a length field is refused before any check",
     {{0, "AA 06 00 01 FF 4F AA 06 00 00 FF 51"}},
     {"ACK, 6 bytes, wrong length 1: AA 06 00 01 FF 4F",
      "ACK, 6 bytes, check bad: AA 06 00 00 FF 51"}},
    {"a NAK is taken without a check",
     {{0, "AA 07 00 05 00 00"}},
     {"NAK, 6 bytes, not checked: AA 07 00 05 00 00"}},
    {"a data frame of length 0 is checked by the short rule",
     {{0, EmptyDataFrame}},
     {std::string("data frame, 23 bytes, check good: ") +
      "AA 40 00 00 FF 16 01 02 03 04 05 06 07 08 09 0A ... 0F 10 11"}},
    {"a data frame stays one across a pause shorter than the completeness test",
     {{0, "AA 40 00 01 41 42 43 44 45 46 47 48"}, {199, "49 4A 4B 4C 4D 4E 4F 50 51 52 00 00"}},
     {"data frame, 24 bytes, check bad: AA 40 00 01 41 42 43 44 45 46 47 48 49 4A 4B 4C ... 52 "
      "00 00"}},
    {"a data frame the line leaves unfinished is given up, and the ACK after it shows",
     {{0, "AA 40 FF FF 00 00 12"}, {200, "AA 06 00 00 FF 50"}},
     {"data frame, 7 of 65558 bytes, incomplete: AA 40 FF FF 00 00 12",
      "ACK, 6 bytes, check good: AA 06 00 00 FF 50"}},
};

// Lets gtest name a failing case by its text instead of dumping the struct's bytes.
void PrintTo(const ReceivedCase& c, std::ostream* out) {
    *out << c.name;
}

class ReceivedFrames : public ::testing::TestWithParam<ReceivedCase> {};

TEST_P(ReceivedFrames, SplitAsTheDecoderTakesThem) {
    // Each case starts from a fresh splitter, so no bytes carry over from one case to the next.
    FrameSplitter splitter(Direction::Received);
    std::vector<std::string> seen;
    for (const Chunk& c : GetParam().chunks) {
        for (const auto& d : descriptions(splitter.feed(hex(c.bytes), c.atMs)))
            seen.push_back(d);
    }
    EXPECT_EQ(seen, GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceivedFrames, ::testing::ValuesIn(receivedCases),
                         [](const auto& info) {
                             // gtest test names may hold only letters, digits and underscores, so
                             // every other character becomes '_'. The cast to unsigned char keeps
                             // isalnum defined for bytes above 127.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The header announces 0x0010 = 16, so the frame needs 16 + 23 = 39 bytes. Only 6 arrive at 1000
// ms.
TEST(FrameSplitter, AnUnfinishedDataFrameIsGivenUpWithoutNewBytes) {
    FrameSplitter splitter(Direction::Received);
    EXPECT_TRUE(splitter.feed(hex("AA 40 00 10 00 00"), 1000).empty());
    // An empty feed only moves time on. 199 ms after the last byte is not yet enough to give up.
    EXPECT_TRUE(splitter.feed({}, 1199).empty());
    // At exactly 200 ms the held bytes are given up as an incomplete piece.
    EXPECT_EQ(descriptions(splitter.feed({}, 1200)),
              std::vector<std::string>{"data frame, 6 of 39 bytes, incomplete: AA 40 00 10 00 00"});
    // Once given up, the bytes are gone: a later empty feed yields nothing.
    EXPECT_TRUE(splitter.feed({}, 5000).empty());
}

} // namespace
} // namespace zorva
