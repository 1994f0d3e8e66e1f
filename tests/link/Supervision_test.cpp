/*
 * Tests the idle keep-alive of the R74 link in virtual time. A six-byte poll goes out 5 s after
 * start and every 5 s after that, and Timer3 shows " No connection " 200 ms after each poll unless
 * an ACK has been decoded by then. Each test builds its own Rx harness, advances its clock and
 * checks the bytes written to the port, the status text, the link states and the form's buttons.
 * It also covers how a failed write is reported and which comm events change the status bar.
 */
#include <gtest/gtest.h>

#include "support/Hex.h"
#include "support/RxHarness.h"

namespace zorva {
namespace {

using test::hex;
using test::Rx;

TEST(Supervision, SilentR74TimingTable) {
    Rx r;
    // At 4999 ms nothing has been written yet, so the first poll is due at exactly 5000 ms.
    r.clock.advance(4999);
    EXPECT_TRUE(r.port.writes.empty());
    r.clock.advance(1);
    ASSERT_EQ(r.port.writes.size(), 1u);
    EXPECT_EQ(r.port.writes[0], hex("AA 05 00 00 FF 51"));
    // The poll arms Timer3, which drives the connection indicator.
    EXPECT_TRUE(r.app.timers().enabled(TimerId::Timer3));

    // 5000 + 199 = 5199 ms still shows the bare label. At 5200 ms, 200 ms after the poll, the
    // indicator shows.
    r.clock.advance(199);
    EXPECT_EQ(r.status(), r.label());
    r.clock.advance(1);
    EXPECT_EQ(r.status(), r.label() + " No connection ");
    r.app.onComm(comm::EventRxOver); // something else on the status bar...
    r.clock.advance(200);            // ...and the indicator again
    EXPECT_EQ(r.status(), r.label() + " No connection ");
    // With no ACK the receiver stays in 0 and both transfer buttons stay disabled.
    EXPECT_EQ(r.link().StavPr, 0);
    EXPECT_FALSE(r.form().cmbR74PC.enabled);
    EXPECT_FALSE(r.form().cmbPCR74.enabled);
    // 5200 + 200 + 4600 = 10000 ms is when the second poll is due.
    r.clock.advance(4600);
    EXPECT_EQ(r.port.writes.size(), 2u) << "the next poll at 10 s";
}

TEST(Supervision, LateAckTurnsTheIndicatorBack) {
    Rx r;
    r.clock.advance(5150);
    r.port.receive(hex("AA 06 00 00 FF 50"));
    r.clock.advance(50); // 5200: the indicator fires, then the poll takes the ACK
    EXPECT_EQ(r.status(), r.label() + " No connection ");
    r.clock.advance(100); // 5300: decoded, 300 ms after the poll
    EXPECT_EQ(r.status(), r.label() + " In connection ");
    EXPECT_EQ(r.link().StavPr, 1);
    // The decoded ACK disables Timer3, so the indicator does not overwrite " In connection " 1000
    // ms later.
    EXPECT_FALSE(r.app.timers().enabled(TimerId::Timer3));
    r.clock.advance(1000);
    EXPECT_EQ(r.status(), r.label() + " In connection ");
}

TEST(Supervision, NoPollWhileATransferRuns) {
    // Each pair is (StavPr, StavVy) with one direction busy. 11 s covers the polls that would be
    // due at 5 s and 10 s.
    const std::pair<int, int> table[] = {{2, 0}, {5, 0}, {8, 0}, {1, 5}, {0, 3}};
    for (const auto& [pr, vy] : table) {
        Rx r;
        r.link().StavPr = static_cast<std::uint8_t>(pr);
        r.link().StavVy = static_cast<std::uint8_t>(vy);
        r.holdStates();
        r.clock.advance(11'000);
        EXPECT_TRUE(r.port.writes.empty()) << pr << "/" << vy;
    }
}

TEST(Supervision, FailedPollWriteWarnsResetsAndStillStartsTheIndicator) {
    Rx r;
    r.port.failWrites = true;
    r.link().StavPr = 1;
    // Advancing 6000 ms while the box is open goes past the 10 s poll, yet only one box may be
    // recorded.
    r.dialogs.answers.push_back({vbOK, [&] { r.clock.advance(6000); }}); // box open a while
    r.clock.advance(5000);
    ASSERT_EQ(r.dialogs.boxes.size(), 1u) << "not stacked while open";
    EXPECT_EQ(r.dialogs.boxes[0].text, " Wrong COM number\rWrite failed");
    EXPECT_EQ(r.dialogs.boxes[0].title, "Notice");
    EXPECT_EQ(r.dialogs.boxes[0].icon, MessageBox::Icon::Warning);
    // The failed write puts both directions back to 0.
    EXPECT_EQ(r.link().StavPr, 0);
    EXPECT_EQ(r.link().StavVy, 0);
    // Timer3 is armed even though the write failed.
    EXPECT_TRUE(r.app.timers().enabled(TimerId::Timer3));
    r.clock.advance(200);
    EXPECT_EQ(r.status(), r.label() + " No connection ");
}

TEST(Supervision, OnlyTheOverflowEventShowsAnything) {
    Rx r;
    const std::string before = r.status();
    // None of these comm event codes changes the status text.
    for (int code : {1, 2, 1001, 1004, 1006, 1009, 1010}) {
        r.app.onComm(code);
        EXPECT_EQ(r.status(), before) << code;
    }
    r.link().append(0x42);
    r.app.onComm(1008);
    EXPECT_EQ(r.status(), r.label() + "  Receive buffer overflow. ");
    // After the overflow event the appended byte is still counted, so the event does not empty the
    // buffer.
    EXPECT_EQ(r.link().BufPocet, 1);
}

} // namespace
} // namespace zorva
