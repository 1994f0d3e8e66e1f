/*
 * Checks the frame helpers: the fixed short frames sent out, the PR_KSUM check of what a LinkState
 * holds, the PridejKSum running sum and the two-byte trailer. holding puts bytes into a LinkState
 * and sets Delka. With Delka 0 the check uses the six-byte short rule; otherwise it uses the long
 * rule over Delka + 23 bytes, laid out as dataFrame builds them. The boundary tests fill BufPrijem
 * directly, to check a frame exactly the size of the buffer and length fields that would reach
 * past it.
 */
#include "link/Frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/Hex.h"

namespace zorva {
namespace {

using test::hex;

// Copies a ShortFrame into a vector so it can be compared with hex() output.
std::vector<std::uint8_t> vec(const ShortFrame& f) {
    return {f.begin(), f.end()};
}

TEST(Frames, OutgoingShortFramesAreByteExact) {
    EXPECT_EQ(vec(pollFrame()), hex("AA 05 00 00 FF 51"));
    EXPECT_EQ(vec(requestFrame()), hex("AA 20 00 00 FF 36"));
}

// Builds a state holding the bytes as if they had been received, with Delka given separately as
// the decoder would set it from the header.
LinkState holding(const std::vector<std::uint8_t>& bytes, std::uint16_t delka) {
    LinkState s;
    for (auto b : bytes)
        s.append(b);
    s.Delka = delka;
    return s;
}

struct CheckCase {
    const char* name;
    std::string bytes;
    std::uint16_t delka;
    bool good;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class ShortRule : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ShortRule, SixBytesSumTo255) {
    const auto& c = GetParam();
    // Worked sums: AA 06 00 00 FF 50 adds to 511, whose low byte is FF, and passes. Changing 50 to
    // 51 gives 512, with low byte 00, and fails.
    EXPECT_EQ(PR_KSUM(holding(hex(c.bytes), c.delka)), c.good);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ShortRule,
    ::testing::Values(CheckCase{"ack_good", "AA 06 00 00 FF 50", 0, true},
                      CheckCase{"ack_bad_check", "AA 06 00 00 FF 51", 0, false},
                      CheckCase{"own_poll_passes", "AA 05 00 00 FF 51", 0, true},
                      // Delka 0 means the short rule whatever the type byte says,
                      // and only the first six bytes count.
                      CheckCase{"type_ignored", "AA 40 00 00 FF 16", 0, true},
                      CheckCase{"trailing_bytes_ignored", "AA 06 00 00 FF 50 13 37", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A data frame: header, 16 comment bytes, the image, one further byte, then
// the trailer that makes the whole frame sum to 0 modulo 65536.
std::vector<std::uint8_t> dataFrame(std::uint16_t delka, std::uint8_t fillByte) {
    // The length field is stored high byte first; for example, 300 becomes 01 2C.
    std::vector<std::uint8_t> f{0xAA, 0x40, static_cast<std::uint8_t>(delka >> 8),
                                static_cast<std::uint8_t>(delka & 0xFF)};
    // 16 comment bytes, delka image bytes and one further byte, counting up from fillByte and
    // wrapping at 256.
    for (int i = 0; i < 16 + delka + 1; ++i)
        f.push_back(static_cast<std::uint8_t>(fillByte + i));
    std::int32_t sum = 0;
    // Reducing at each step keeps the sum in 0..65535, the range trailer takes.
    for (auto b : f)
        sum = (sum + b) % 65536;
    const auto t = trailer(sum);
    f.insert(f.end(), t.begin(), t.end());
    return f;
}

TEST(Frames, LongRuleCoversDelkaPlus23Bytes) {
    for (std::uint16_t delka : {1, 2, 300, 21777}) {
        auto f = dataFrame(delka, 0x31);
        // 4 header bytes + 16 + delka + 1 + 2 trailer bytes = delka + 23.
        ASSERT_EQ(f.size(), delka + 23u);
        EXPECT_TRUE(PR_KSUM(holding(f, delka))) << "Delka " << delka;

        // Every byte counts: the start byte, the further byte, each trailer byte.
        for (std::size_t at : {std::size_t{0}, std::size_t{delka} + 20, std::size_t{delka} + 21,
                               std::size_t{delka} + 22}) {
            auto bad = f;
            // Flipping the lowest bit moves the total by exactly 1, so it can no longer be 0
            // modulo 65536.
            bad[at] ^= 0x01;
            EXPECT_FALSE(PR_KSUM(holding(bad, delka))) << "Delka " << delka << " byte " << at;
        }
    }
}

TEST(Frames, DelkaOneFrameLayout) {
    // 24 bytes: header, 16 comment bytes, 1 image byte, the further byte at 21,
    // the trailer at 22 and 23.
    const auto f = hex("AA 40 00 01  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  7F  00 "
                       "FA 0E");
    // The bytes before the trailer add to 235 + 1160 + 127 + 0 = 1522 = 0x05F2, and 0x10000 -
    // 0x05F2 = 0xFA0E, the trailer FA 0E.
    ASSERT_EQ(f.size(), 24u);
    EXPECT_TRUE(PR_KSUM(holding(f, 1)));
}

TEST(Frames, LongestFrameTheBufferHoldsIsChecked) {
    // Delka 24978 makes a frame of exactly 25001 bytes: the whole buffer.
    LinkState s;
    s.Delka = 24978;
    const int size = s.Delka + 23;
    ASSERT_EQ(size, LinkState::BufSize);
    // 0x6192 = 24978, the Delka set above, written high byte first.
    const std::uint8_t header[] = {0xAA, 0x40, 0x61, 0x92};
    std::uint32_t sum = 0;
    // Every byte before the two trailer places is written and summed; i * 13 is truncated to a
    // byte.
    for (int i = 0; i < size - 2; ++i) {
        const auto b = i < 4 ? header[i] : static_cast<std::uint8_t>(i * 13);
        s.BufPrijem[static_cast<std::size_t>(i)] = b;
        sum += b;
    }
    // The outer % 65536 turns a complement of 65536 into 0 when the sum is already a multiple of
    // 65536.
    const std::uint32_t t = (65536 - sum % 65536) % 65536;
    s.BufPrijem[static_cast<std::size_t>(size - 2)] = static_cast<std::uint8_t>(t >> 8);
    s.BufPrijem[static_cast<std::size_t>(size - 1)] = static_cast<std::uint8_t>(t & 0xFF);
    s.BufPocet = static_cast<std::int16_t>(size);
    EXPECT_TRUE(PR_KSUM(s));
    // A byte deep inside the frame, which only the long rule reaches.
    s.BufPrijem[100] ^= 1;
    EXPECT_FALSE(PR_KSUM(s)) << "every byte counts, up to the last place of the buffer";
}

TEST(Frames, LengthFieldBeyondTheBufferFailsWithoutReadingOutside) {
    LinkState s;
    s.BufPrijem.fill(0);
    // The buffer is full. Delka 24979 would need 24979 + 23 = 25002 bytes, one more than the
    // buffer holds.
    s.BufPocet = LinkState::BufSize;
    for (std::uint16_t delka : {24979, 24980, 65535}) {
        s.Delka = delka;
        EXPECT_FALSE(PR_KSUM(s)) << "Delka " << delka;
    }
}

struct SumCase {
    std::int32_t before;
    std::uint8_t add;
    std::int32_t after;
};

TEST(Frames, PridejKSumWrapsAt65536) {
    const SumCase cases[] = {
        {65535, 1, 0}, {65535, 255, 254}, {0, 0xAA, 0xAA}, {0x1234, 0, 0x1234}};
    for (const auto& c : cases) {
        LinkState s;
        s.KSuma = c.before;
        PridejKSum(s, c.add);
        EXPECT_EQ(s.KSuma, c.after) << c.before << " + " << int(c.add);
    }
}

TEST(Frames, TrailerIsTheTwosComplementOfTheSum) {
    const std::pair<std::int32_t, std::string> cases[] = {
        {0x1234, "ED CC"}, {1, "FF FF"}, {0, "00 00"}, {0xFFFF, "00 01"}, {0x130, "FE D0"}};
    for (const auto& [sum, want] : cases) {
        const auto t = trailer(sum);
        EXPECT_EQ((std::vector<std::uint8_t>{t[0], t[1]}), hex(want)) << "sum " << sum;
    }
}

TEST(Frames, ProgramFrameOfZeroFileBytes) {
    LinkState s;
    for (auto b : frame::ProgramHeader)
        PridejKSum(s, b);
    // AA + 10 + 55 + 21 = 170 + 16 + 85 + 33 = 304 = 0x130.
    EXPECT_EQ(s.KSuma, 0x130);
    for (int i = 0; i < frame::ProgramBytes; ++i)
        PridejKSum(s, 0);
    // The zero bytes leave the sum at 0x130, and 0x10000 - 0x130 = 0xFED0.
    const auto t = trailer(s.KSuma);
    EXPECT_EQ((std::vector<std::uint8_t>{t[0], t[1]}), hex("FE D0"));
}

} // namespace
} // namespace zorva
