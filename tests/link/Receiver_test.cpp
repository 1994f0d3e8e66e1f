/*
 * Drives the receiving side through the Rx harness. Bytes land on the port, then either the clock
 * is advanced or takeThenDecode is called, and the tests read the link state, the form, the status
 * line and any message boxes. They pin down several rules: a poll that takes new bytes does not
 * decode, the decoder resynchronises on a start byte, and each frame type moves the receiver
 * state, the transmitter state and Timer3 in its own way. They also fix the exact length a data
 * frame must reach, and show that a full or flooded buffer still lets the link answer again. One
 * test uses the full LinkHarness with line noise.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/Hex.h"
#include "support/LinkHarness.h"
#include "support/Noise.h"
#include "support/RxHarness.h"

namespace zorva {
namespace {

using test::hex;
using test::Rx;

TEST(Receive, GarbageBeforeAnAckIsDroppedAndTheAckDecoded) {
    Rx r;
    // Starting at 1 lets the final 1 show that the garbage dropped the receiver to 0 and the ACK
    // raised it again.
    r.link().StavPr = 1;
    r.app.timers().setEnabled(TimerId::Timer3, true);
    r.port.receive(hex("00 13 AA 06 00 00 FF 50"));
    // The first poll only takes the eight bytes into the buffer.
    r.clock.advance(100);
    EXPECT_EQ(r.link().BufPocet, 8);
    EXPECT_EQ(r.form().Label2.caption, "8");
    EXPECT_EQ(r.form().ProgressBar.value, 8);
    EXPECT_EQ(r.link().StavPr, 1) << "no decoding in a poll that brought bytes";

    // The next poll drops 00 13, decodes the ACK, and removes its six bytes, leaving the buffer
    // empty.
    r.clock.advance(100);
    EXPECT_EQ(r.link().BufPocet, 0);
    EXPECT_EQ(r.form().Label2.caption, "0");
    EXPECT_EQ(r.status(), r.label() + " In connection ");
    EXPECT_EQ(r.link().StavPr, 1) << "dropped to 0 by the garbage, raised to 1 by the ACK";
    EXPECT_FALSE(r.app.timers().enabled(TimerId::Timer3));
}

TEST(Receive, ResynchronisationResetsTheReceiverForEachDroppedByte) {
    Rx r;
    r.link().StavPr = 8;
    r.port.receive(hex("13 14 15"));
    r.takeThenDecode();
    // 13 and 14 are dropped one at a time, each resetting StavPr to 0. The single byte left is not
    // examined.
    EXPECT_EQ(r.held(), hex("15")) << "the last byte waits for company";
    EXPECT_EQ(r.link().StavPr, 0);
    EXPECT_EQ(r.status(), r.label() + " Wrong 1st character ");
}

TEST(Receive, LoneByteWaitsUntilAnotherArrives) {
    Rx r;
    r.port.receive(hex("13"));
    // A second of polls does not drop a byte that is held alone.
    r.clock.advance(1000);
    EXPECT_EQ(r.held(), hex("13"));
    r.port.receive(hex("AA"));
    r.takeThenDecode();
    // Once a second byte arrives, 13 is dropped as a non-start byte and AA is left alone.
    EXPECT_EQ(r.held(), hex("AA"));
}

struct RefusedAck {
    const char* name;
    std::string bytes;
    std::string box;
};

void PrintTo(const RefusedAck& c, std::ostream* os) {
    *os << c.name;
}

class AckRefused : public ::testing::TestWithParam<RefusedAck> {};

TEST_P(AckRefused, ShowsItsBoxDropsSixBytesAndChangesNoState) {
    Rx r;
    r.app.timers().setEnabled(TimerId::Timer3, true);
    // The appended AA shows that exactly the six bytes of the refused ACK are removed.
    r.port.receive(hex(GetParam().bytes + " AA"));
    r.takeThenDecode();
    ASSERT_EQ(r.dialogs.boxes.size(), 1u);
    EXPECT_EQ(r.dialogs.boxes[0].text, GetParam().box);
    EXPECT_EQ(r.dialogs.boxes[0].title, "ZORVA");
    EXPECT_EQ(r.dialogs.boxes[0].icon, MessageBox::Icon::None);
    EXPECT_EQ(r.held(), hex("AA"));
    EXPECT_EQ(r.link().StavPr, 0);
    // Timer3 stays on because a refused ACK changes no state.
    EXPECT_TRUE(r.app.timers().enabled(TimerId::Timer3));
}

INSTANTIATE_TEST_SUITE_P(
    Receive, AckRefused,
    ::testing::Values(RefusedAck{"length_1", "AA 06 00 01 FF 4F", " Wrong lenth "},
                      RefusedAck{"bad_check", "AA 06 00 00 FF 51", "Chybná kontrolní suma."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Receive, DecoderBoxIsNotStackedAndDropsOnlyWhatIsLeft) {
    Rx r;
    r.port.receive(hex("AA 06 00 01 FF 4F"));
    // The answer runs while the box is open. The decoder then removes at most six bytes from the
    // three that remain.
    r.dialogs.answers.push_back({vbOK, [&] {
                                     // While the box is open: polls are held
                                     // back, the tick runs, someone empties
                                     // the buffer and three bytes come in.
                                     r.clock.advance(1000);
                                     r.link().SmazBuf();
                                     r.link().append(0xAA);
                                     r.link().append(0x07);
                                     r.link().append(0x00);
                                 }});
    r.takeThenDecode();
    // The second of time inside the box brings no second box.
    EXPECT_EQ(r.dialogs.boxes.size(), 1u);
    // Posun6 on fewer than six bytes empties the buffer and zeroes its first place.
    EXPECT_EQ(r.link().BufPocet, 0);
    EXPECT_EQ(r.link().BufPrijem[0], 0);
}

TEST(Receive, NakStopsADownloadOrHidesTheProgress) {
    // StavVy 0, 1 and 2 end at 0, and StavVy 3 and above end at 7.
    const std::pair<int, int> table[] = {{0, 0}, {1, 0}, {2, 0}, {3, 7},
                                         {4, 7}, {5, 7}, {6, 7}, {8, 7}};
    for (const auto& [before, after] : table) {
        Rx r;
        r.holdStates();
        r.link().StavVy = static_cast<std::uint8_t>(before);
        // Only the type byte 07 decides, so the other five bytes are arbitrary.
        r.port.receive(hex("AA 07 12 34 56 78")); // nothing but the type is looked at
        r.takeThenDecode();
        EXPECT_EQ(r.link().StavVy, after) << "from " << before;
        EXPECT_EQ(r.status(), r.label() + " Received NAK ");
        EXPECT_EQ(r.link().BufPocet, 0);
        if (after == 0) {
            EXPECT_FALSE(r.form().ProgressBar.visible) << "from " << before;
        }
    }
}

TEST(Receive, GoodAckMovesOnlyAnIdleReceiverAndAWaitingTransmitter) {
    struct Case {
        int pr, vy; // before
        int prAfter, vyAfter;
    };
    // Only two changes occur across the table: StavPr 0 becomes 1, and StavVy 5 becomes 6. Every
    // other pair stays as it was.
    const Case cases[] = {
        {0, 0, 1, 0}, {1, 0, 1, 0}, {2, 0, 2, 0}, {3, 0, 3, 0},   {5, 0, 5, 0}, {6, 0, 6, 0},
        {7, 0, 7, 0}, {8, 0, 8, 0}, {9, 0, 9, 0}, {10, 0, 10, 0}, {1, 1, 1, 1}, {1, 2, 1, 2},
        {1, 3, 1, 3}, {1, 4, 1, 4}, {1, 5, 1, 6}, {1, 6, 1, 6},   {1, 7, 1, 7}, {1, 8, 1, 8},
    };
    for (const auto& c : cases) {
        Rx r;
        r.holdStates();
        r.link().StavPr = static_cast<std::uint8_t>(c.pr);
        r.link().StavVy = static_cast<std::uint8_t>(c.vy);
        r.link().Pozadavek = 32;
        r.app.timers().setEnabled(TimerId::Timer3, true);
        r.port.receive(hex("AA 06 00 00 FF 50"));
        r.takeThenDecode();
        EXPECT_EQ(r.link().StavPr, c.prAfter) << c.pr << "/" << c.vy;
        EXPECT_EQ(r.link().StavVy, c.vyAfter) << c.pr << "/" << c.vy;
        EXPECT_EQ(r.link().Pozadavek, 32) << "the request stays pending";
        EXPECT_FALSE(r.app.timers().enabled(TimerId::Timer3));
        EXPECT_EQ(r.status(), r.label() + " In connection ");
    }
}

TEST(Receive, DataFrameHeaderStartsReceptionOnlyFromIdleOrRequested) {
    // StavPr 0, 1 and 2 move to 5. StavPr 3 and 8 keep their value, though Delka is still read.
    const std::pair<int, int> table[] = {{0, 5}, {1, 5}, {2, 5}, {3, 3}, {8, 8}};
    for (const auto& [before, after] : table) {
        Rx r;
        r.link().StavPr = static_cast<std::uint8_t>(before);
        const auto frame = hex("AA 40 55 11 41 42 43 44 45 46");
        r.port.receive(frame);
        r.takeThenDecode();
        EXPECT_EQ(r.link().StavPr, after) << "from " << before;
        // The length bytes 55 11 are read high byte first: 0x5511 = 21777.
        EXPECT_EQ(r.link().Delka, 21777);
        EXPECT_EQ(r.held(), frame) << "the frame stays in the buffer";
        if (after == 5) {
            EXPECT_EQ(r.status(), r.label() + " R74 -> PC  length =21777");
        }
    }
}

TEST(Receive, OtherTypeIsSkippedOneByteThenResynchronised) {
    Rx r;
    r.link().StavPr = 1;
    r.port.receive(hex("AA 41 00 00 FF 14 AA 06 00 00 FF 50"));
    r.takeThenDecode();
    EXPECT_EQ(r.status(), r.label() + " Wrong message code ");
    // Only the start byte AA was dropped: 12 - 1 = 11 bytes remain.
    EXPECT_EQ(r.link().BufPocet, 11);
    // 41 00 00 FF 14 hold no start byte, so all five go before the ACK.
    r.clock.advance(100); // drops 41 00 00 FF 14, then decodes the ACK
    EXPECT_EQ(r.link().BufPocet, 0);
    EXPECT_EQ(r.status(), r.label() + " In connection ");
    EXPECT_EQ(r.link().StavPr, 1);
}

TEST(Receive, TwoFramesInOneBufferAreDecodedInTwoIdlePolls) {
    Rx r;
    r.port.receive(hex("AA 06 00 00 FF 50 AA 07 00 00 FF 4F"));
    r.takeThenDecode();
    EXPECT_EQ(r.status(), r.label() + " In connection ");
    // One frame is decoded per poll, so the NAK's six bytes are still waiting.
    EXPECT_EQ(r.link().BufPocet, 6);
    r.clock.advance(100);
    EXPECT_EQ(r.status(), r.label() + " Received NAK ");
    EXPECT_EQ(r.link().BufPocet, 0);
}

TEST(Receive, CompletenessNeedsExactlyDelkaPlus23Bytes) {
    // Exactly 21777 + 23 = 21800 bytes complete the frame. One byte short or one byte over sends
    // the receiver to 6.
    const std::pair<int, int> table[] = {{21800, 7}, {21799, 6}, {21801, 6}};
    for (const auto& [count, after] : table) {
        Rx r;
        r.link().StavPr = 5;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count), 0x11);
        bytes[0] = 0xAA;
        bytes[1] = 0x40;
        bytes[2] = 0x55;
        bytes[3] = 0x11;
        r.port.receive(bytes);
        // At 400 ms the bytes have been taken, the header decoded, and 200 ms have passed without
        // bytes.
        r.clock.advance(400); // taken, decoded (Delka), then 200 ms without bytes
        EXPECT_EQ(r.link().StavPr, after) << count << " bytes";
        if (after == 6) {
            EXPECT_EQ(r.status(), r.label() + " Wrong transmit. Repeat? ");
        }
    }
}

TEST(Receive, FullBufferKeepsItsLimit) {
    Rx r;
    // 30000 bytes arrive, more than the buffer's 25001.
    r.port.receive(std::vector<std::uint8_t>(30'000, 0xAA));
    r.clock.advance(100);
    EXPECT_EQ(r.link().BufPocet, LinkState::BufSize);
    EXPECT_EQ(r.form().ProgressBar.value, LinkState::BufSize) << "the shell shows it full";
}

// Found by the end-to-end line faults: megabytes of noise filled the buffer,
// and after the noise the decoder worked it off one start byte per idle poll:
// about ten seconds in which the answers to the keep-alive poll found no room
// or waited behind the noise.
TEST(Receive, AfterNoiseThatFilledTheBufferTheNextPollIsAnswered) {
    test::LinkHarness h;
    h.connect();
    // A fixed seed makes the noise, and so the test, the same on every run.
    std::minstd_rand random(74);
    int largest = 0;
    // 60 steps of 50000 bytes, one step every 100 ms.
    for (int ms = 0; ms < 6000; ms += 100) { // 6 s at 500 000 bytes a second
        h.port.receive(test::noise(50'000, random));
        h.clock.advance(100);
        largest = std::max<int>(largest, h.link().BufPocet);
    }
    // The noise filled the buffer to its limit at least once.
    EXPECT_EQ(largest, LinkState::BufSize);
    ASSERT_NE(h.status(), h.label() + " In connection ") << "a poll went unanswered";

    const std::int64_t quiet = h.clock.now();
    // After the noise ends, the status must return to "In connection" within 5200 ms.
    ASSERT_TRUE(h.runUntil([&] { return h.status() == h.label() + " In connection "; }, 5200))
        << h.status() << ", buffer " << h.link().BufPocet;
    EXPECT_LE(h.clock.now() - quiet, 5200);
    EXPECT_EQ(h.link().StavPr, 1);
}

TEST(Receive, ClosedPortIsQuietlyNotRead) {
    Rx r;
    r.port.setPortOpen(false);
    r.port.receive(hex("AA 06 00 00 FF 50"));
    r.clock.advance(1000);
    EXPECT_EQ(r.link().BufPocet, 0);
    // A closed port is skipped without ending the app or filling the buffer.
    EXPECT_FALSE(r.app.ended());
}

} // namespace
} // namespace zorva
