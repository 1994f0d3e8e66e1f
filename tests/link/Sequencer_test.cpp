/*
 * Checks what the periodic tick does in each receiver and transmitter state, with every other link
 * timer switched off so that only the tick changes the states. The Tick fixture loads the app and
 * steps the clock to the next 500 ms boundary. Tests set StavPr, StavVy or Pozadavek, tick, and
 * then read the port writes, the form's labels and buttons, the comment text and any boxes. The
 * form shows the states as they were when the tick started, Label2 trails the progress bar by one
 * tick, and an open question box keeps the tick from running again.
 */
#include <gtest/gtest.h>

#include "support/Harness.h"
#include "support/Hex.h"

namespace zorva {
namespace {

using test::Harness;
using test::hex;

struct Tick : Harness {
    Tick() {
        config.language = 1;
        app.load();
        // Only the tick moves the states here.
        for (TimerId id : {TimerId::tmrPrijem, TimerId::tmrMeziBajty, TimerId::tmrSend,
                           TimerId::Timer2, TimerId::Timer3}) {
            app.timers().setEnabled(id, false);
        }
    }
    LinkState& link() { return app.link().state(); }
    const Form1& form() const { return app.form1(); }
    // Always moves forward to the next multiple of 500 ms: from 0 it advances 500, and from 730 it
    // advances 270 to reach 1000.
    void tick() { clock.advance(500 - clock.now() % 500); }
};

TEST(Sequencer, PendingRequestGoesOutAtTheFirstTickInStateOne) {
    Tick t;
    t.link().Pozadavek = 32;
    t.tick();
    t.tick();
    // Two ticks in state 0 write nothing; the request stays pending.
    EXPECT_TRUE(t.port.writes.empty()) << "not connected: the request waits";
    t.link().StavPr = 1; // an ACK between ticks
    t.tick();
    // The label shows 1, the state at the start of the tick, although the tick then moved it to 2.
    EXPECT_EQ(t.form().lblStav_Pr.caption, "1");
    EXPECT_EQ(t.form().lblStav_PrOld.caption, "0");
    ASSERT_EQ(t.port.writes.size(), 1u);
    EXPECT_EQ(t.port.writes[0], hex("AA 20 00 00 FF 36"));
    EXPECT_EQ(t.link().StavPr, 2);
    EXPECT_EQ(t.link().Pozadavek, 0);
    t.tick();
    EXPECT_EQ(t.form().lblStav_Pr.caption, "2");
    EXPECT_EQ(t.form().lblStav_PrOld.caption, "1");
}

TEST(Sequencer, ButtonRules) {
    struct Case {
        int pr, vy;
        bool r74pcVisible, r74pcEnabled, pcr74Visible, pcr74Enabled;
    };
    // Each row gives the states, then the visible and enabled flags for cmbR74PC and cmbPCR74.
    const Case cases[] = {
        {0, 0, true, false, true, false}, // no connection, idle
        {1, 0, true, true, true, true},   // connected, idle
        {5, 0, true, false, false, true}, // upload under way: "PC -> R74" hidden
        {1, 5, false, true, true, false}, // download under way
    };
    for (const auto& c : cases) {
        Tick t;
        t.link().StavPr = static_cast<std::uint8_t>(c.pr);
        t.link().StavVy = static_cast<std::uint8_t>(c.vy);
        t.tick();
        const Form1& f = t.form();
        const std::string at = std::to_string(c.pr) + "/" + std::to_string(c.vy);
        EXPECT_EQ(f.cmbR74PC.visible, c.r74pcVisible) << at;
        EXPECT_EQ(f.cmbR74PC.enabled, c.r74pcEnabled) << at;
        EXPECT_EQ(f.cmbPCR74.visible, c.pcr74Visible) << at;
        EXPECT_EQ(f.cmbPCR74.enabled, c.pcr74Enabled) << at;
    }
}

TEST(Sequencer, CommentIsAlwaysSixteenCharacters) {
    Tick t;
    t.link().StavPr = 5;
    // Only ten comment bytes follow the header, including control and high bytes, yet the comment
    // must still come out as sixteen characters.
    for (auto b : hex("AA 40 55 11 00 01 1F 7F 80 81 8A C8 FF 41"))
        t.link().append(b);
    t.tick();
    const std::string& c = t.app.link().komentar();
    std::size_t characters = 0;
    // Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10.
    for (unsigned char ch : c)
        characters += (ch & 0xC0) != 0x80;
    EXPECT_EQ(characters, 16u);
    EXPECT_EQ(t.form().lblKoment.caption, c);
    EXPECT_TRUE(t.form().lblKoment.visible);
    EXPECT_EQ(t.form().lblKomen.caption, "Comment: ");
}

TEST(Sequencer, StatesWithoutActionOnlyRefreshTheView) {
    Tick t;
    t.link().StavPr = 4;
    t.link().StavVy = 5;
    t.tick();
    t.tick();
    // States 4 and 5 have no tick action: two ticks leave them as they were.
    EXPECT_EQ(t.link().StavPr, 4);
    EXPECT_EQ(t.link().StavVy, 5);
    EXPECT_EQ(t.form().lblStav_Pr.caption, "4");
    EXPECT_TRUE(t.dialogs.boxes.empty());
}

TEST(Sequencer, StateNineEmptiesTheBufferUntilItStaysEmpty) {
    Tick t;
    t.link().StavPr = 9;
    t.link().append(0x42);
    t.tick();
    EXPECT_EQ(t.link().StavPr, 9);
    // The tick in state 9 empties the buffer and sets Pozadavek to 32.
    EXPECT_EQ(t.link().BufPocet, 0);
    EXPECT_EQ(t.link().Pozadavek, 32);
    t.link().append(0x43); // still coming
    t.tick();
    // A byte arriving since the last tick keeps the state at 9.
    EXPECT_EQ(t.link().StavPr, 9);
    t.tick();
    // A tick that finds the buffer already empty returns the receiver to 0.
    EXPECT_EQ(t.link().StavPr, 0);
}

TEST(Sequencer, LabelTwoFollowsTheProgressBarOneTickLate) {
    Tick t;
    t.tick(); // receiver 0 hides the progress bar...
    t.tick(); // ...and Label2 follows
    ASSERT_FALSE(t.form().Label2.visible);
    t.link().StavPr = 2; // the action shows the progress bar
    t.tick();
    EXPECT_TRUE(t.form().ProgressBar.visible);
    // The progress bar appears in this tick, but Label2 only follows at the next one.
    EXPECT_FALSE(t.form().Label2.visible);
    t.tick();
    EXPECT_TRUE(t.form().Label2.visible);
}

TEST(Sequencer, FailedRequestWriteFailsTheTick) {
    Tick t;
    t.link().StavPr = 1;
    t.link().Pozadavek = 32;
    t.port.failWrites = true;
    t.tick();
    ASSERT_EQ(t.dialogs.boxes.size(), 1u);
    EXPECT_EQ(t.dialogs.boxes[0].text, "File not saved!\rWrite failed");
    EXPECT_EQ(t.dialogs.boxes[0].icon, MessageBox::Icon::Warning);
    EXPECT_EQ(t.dialogs.boxes[0].title, "Notice");
    // A failed write returns both states to 0 and leaves the request in place.
    EXPECT_EQ(t.link().StavPr, 0);
    EXPECT_EQ(t.link().StavVy, 0);
    EXPECT_EQ(t.link().Pozadavek, 32) << "still asked for: it goes out once connected again";
}

TEST(Sequencer, TickIsNotRerunWhileItsQuestionIsOpen) {
    Tick t;
    t.link().StavPr = 10;
    int boxesWhileOpen = -1;
    t.dialogs.answers.push_back({vbNo, [&] {
                                     // 3000 ms spans six tick boundaries while the box is open,
                                     // yet only this one box appears.
                                     t.clock.advance(3000);
                                     boxesWhileOpen = static_cast<int>(t.dialogs.boxes.size());
                                 }});
    t.tick();
    EXPECT_EQ(boxesWhileOpen, 1);
    // The No answer leaves the receiver at 0.
    EXPECT_EQ(t.link().StavPr, 0);
}

} // namespace
} // namespace zorva
