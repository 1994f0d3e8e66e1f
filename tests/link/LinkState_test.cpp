/*
 * Checks LinkState's receive buffer and the diagnostic copies of its states. BufPrijem holds the
 * bytes and BufPocet their count. SmazBuf empties the buffer, append adds one byte and returns
 * false once the buffer is full, and Posun1 and Posun6 drop one or six bytes from the front. Every
 * buffer test also requires each place past BufPocet to read 0. updateDiagnosticCopies records the
 * current states as the Last copies and, when a state differs from its Last copy, moves that Last
 * value into the Old copy.
 */
#include "link/LinkState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/Hex.h"

namespace zorva {
namespace {

using test::hex;

// Empties the buffer first, so the state holds exactly these bytes. The assertion stops the test
// if the buffer cannot take them all.
void fill(LinkState& s, const std::vector<std::uint8_t>& bytes) {
    s.SmazBuf();
    for (auto b : bytes)
        ASSERT_TRUE(s.append(b));
}

// Bytes at BufPocet and beyond must stay 0 whatever the operation did.
void expectTailZero(const LinkState& s) {
    // Checks every place from BufPocet to the end of the buffer, so stale bytes left by a shift
    // are caught.
    EXPECT_TRUE(std::all_of(s.BufPrijem.begin() + s.BufPocet, s.BufPrijem.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << "a byte past BufPocet=" << s.BufPocet << " is not 0";
}

TEST(LinkState, SmazBufEmptiesAndZeroesAnyContent) {
    LinkState s;
    // Nonzero content in every place, so that a place SmazBuf misses shows up as a nonzero tail.
    s.BufPrijem.fill(0x5A);
    s.BufPocet = LinkState::BufSize;
    s.SmazBuf();
    EXPECT_EQ(s.BufPocet, 0);
    expectTailZero(s);
}

struct ShiftCase {
    const char* name;
    std::string before;
    bool six; // Posun6, else Posun1
    std::string after;
};

void PrintTo(const ShiftCase& c, std::ostream* os) {
    *os << c.name;
}

class Shift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(Shift, KeepsOrderAndZeroesVacatedPlaces) {
    const auto& c = GetParam();
    LinkState s;
    fill(s, hex(c.before));
    // Each case runs exactly one of the two shifts on a buffer built by fill.
    c.six ? s.Posun6() : s.Posun1();
    const auto want = hex(c.after);
    ASSERT_EQ(s.BufPocet, static_cast<int>(want.size()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), s.BufPrijem.begin()));
    expectTailZero(s);
}

INSTANTIATE_TEST_SUITE_P(
    LinkState, Shift,
    ::testing::Values(ShiftCase{"Posun1_two", "55 AA", false, "AA"},
                      ShiftCase{"Posun1_three", "01 02 03", false, "02 03"},
                      ShiftCase{"Posun6_exactly_six", "AA 06 00 00 FF 50", true, ""},
                      ShiftCase{"Posun6_ten", "AA 06 00 00 FF 50 AA 07 00 00", true, "AA 07 00 00"},
                      // A box closed after another handler emptied the buffer.
                      ShiftCase{"Posun6_fewer_than_six", "AA 06 00", true, ""},
                      ShiftCase{"Posun6_empty", "", true, ""},
                      ShiftCase{"Posun1_empty", "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkState, FullBufferDiscardsFurtherBytesAndShiftsStayInside) {
    LinkState s;
    for (int i = 0; i < LinkState::BufSize; ++i) {
        // i % 251 + 1 takes values 1 to 251 and is never 0, so any zero found past BufPocet comes
        // from the shift, not from the data.
        ASSERT_TRUE(s.append(static_cast<std::uint8_t>(i % 251 + 1)));
    }
    // The byte past the limit is refused and the count stays at BufSize.
    EXPECT_FALSE(s.append(0xEE));
    EXPECT_EQ(s.BufPocet, LinkState::BufSize);
    EXPECT_EQ(s.BufPrijem.back(), static_cast<std::uint8_t>((LinkState::BufSize - 1) % 251 + 1));

    s.Posun1();
    EXPECT_EQ(s.BufPocet, LinkState::BufSize - 1);
    // The first appended byte is gone; the second was 1 % 251 + 1 = 2.
    EXPECT_EQ(s.BufPrijem[0], 2);
    expectTailZero(s);

    // The place freed by Posun1 takes one byte again, so the buffer is full once more before
    // Posun6.
    ASSERT_TRUE(s.append(0x77));
    s.Posun6();
    EXPECT_EQ(s.BufPocet, LinkState::BufSize - 6);
    // After six bytes leave the front, the last appended byte 0x77 is still the last one held.
    EXPECT_EQ(s.BufPrijem[static_cast<std::size_t>(s.BufPocet - 1)], 0x77);
    expectTailZero(s);
}

TEST(LinkState, DiagnosticCopiesRememberTheStateBeforeTheLatestNoticedChange) {
    LinkState s;
    struct Step {
        int pr, vy;       // states when the tick starts
        int prOld, vyOld; // old values shown after the copy rule
    };
    // Idle for a few ticks, an ACK moves the receiver to 1, the tick sends the
    // request (2), then a download starts while the receiver goes on.
    const Step steps[] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0},
                          {2, 0, 1, 0}, {2, 1, 1, 0}, {3, 2, 2, 1}};
    // Trace: at the third step StavPr goes 0 to 1, so StavPrOld takes the previous Last value, 0.
    // At the fourth step it goes 1 to 2, so StavPrOld becomes 1. At the sixth step both states
    // change, giving Old values 2 and 1.
    for (const auto& st : steps) {
        s.StavPr = static_cast<std::uint8_t>(st.pr);
        s.StavVy = static_cast<std::uint8_t>(st.vy);
        s.updateDiagnosticCopies();
        EXPECT_EQ(s.StavPrOld, st.prOld) << "receiver now " << st.pr;
        EXPECT_EQ(s.StavVyOld, st.vyOld) << "transmitter now " << st.vy;
        EXPECT_EQ(s.StavPrLast, st.pr);
        EXPECT_EQ(s.StavVyLast, st.vy);
    }
}

TEST(LinkState, StateEnteredAndLeftBetweenTicksIsNeverNoticed) {
    LinkState s;
    s.updateDiagnosticCopies();
    s.StavPr = 5; // between ticks...
    s.StavPr = 6; // ...and on again
    // Only the values present when the copies are updated count, so the 5 set in between never
    // reaches StavPrOld.
    s.updateDiagnosticCopies();
    EXPECT_EQ(s.StavPrLast, 6);
    EXPECT_EQ(s.StavPrOld, 0);
}

} // namespace
} // namespace zorva
