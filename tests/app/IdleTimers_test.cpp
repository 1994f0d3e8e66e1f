#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/LinkHarness.h"

namespace zorva {
namespace {

using test::LinkHarness;
using test::R74Model;
using test::TempDir;

// The program in virtual time, once with every timer firing as set and once
// with idle timers sleeping as they do in the real program. Everything the
// operator and the R74 can see is noted, millisecond by millisecond.
struct Traced : LinkHarness {
    explicit Traced(bool sleeping) { clock.obeyIdle = sleeping; }

    std::vector<std::string> seen;
    TempDir dir;

    void note() {
        const LinkState& s = link();
        std::string now = std::to_string(s.StavPr) + "/" + std::to_string(s.StavVy) + " " +
                          std::to_string(s.BufPocet) + " " + form().Label2.caption + " " +
                          std::to_string(form().ProgressBar.value) + " [" + form().statusText +
                          "] save " + std::to_string(form().cmbUlozit.visible) + " written " +
                          std::to_string(port.written.size()) + " boxes " +
                          std::to_string(dialogs.boxes.size());
        if (seen.empty() || seen.back().substr(seen.back().find(' ') + 1) != now)
            seen.push_back(std::to_string(clock.now()) + " " + now);
    }
    bool run(const std::function<bool()>& done, std::int64_t maxMs) {
        return runUntil(
            [&] {
                note();
                return done();
            },
            maxMs);
    }
    void run(std::int64_t ms) {
        run([] { return false; }, ms);
    }
    void connectTraced() {
        app.load();
        ASSERT_TRUE(run([&] { return link().StavPr == 1 && form().cmbR74PC.enabled; }, 6000));
    }
};

struct Scenario {
    const char* name;
    std::function<void(Traced&)> play;
};

const Scenario kScenarios[] = {
    {"connected and idle", [](Traced& h) { h.run(30'000); }},
    {"upload and save",
     [](Traced& h) {
         h.app.click(Command::cmbR74PC);
         ASSERT_TRUE(h.run([&] { return h.form().cmbUlozit.visible; }, 40'000));
         h.dialogs.files.push_back({(h.dir / "saved.R74").string(), {}});
         h.app.click(Command::cmbUlozit);
         h.run(6000);
     }},
    {"download",
     [](Traced& h) {
         const auto path = (h.dir / "send.R74").string();
         test::writeBytes(path, R74Model::sampleProgram(3));
         h.dialogs.files.push_back({path, {}});
         h.app.click(Command::cmbPCR74);
         ASSERT_TRUE(h.run([&] { return h.link().StavVy == 5; }, 40'000));
         h.run(8000);
     }},
    {"noise while idle, then answers again",
     [](Traced& h) {
         h.run(1234);
         h.port.receive(std::vector<std::uint8_t>(300, 0x5A));
         h.run(700);
         h.port.receive({0x00, 0xAA, 0x06});
         h.run(12'000);
     }},
};

// A sleeping timer must change nothing that anyone can see, not even by a
// millisecond: it sleeps only while its handler can do nothing, and wakes in
// its old rhythm.
TEST(IdleTimers, SleepingChangesNothingThatCanBeSeen) {
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.name);
        Traced awake(false), sleeping(true);
        for (Traced* h : {&awake, &sleeping}) {
            h->connectTraced();
            s.play(*h);
        }
        EXPECT_EQ(sleeping.seen, awake.seen);
        EXPECT_EQ(sleeping.port.written, awake.port.written);
        EXPECT_LT(sleeping.clock.fired[static_cast<std::size_t>(TimerId::tmrPrijem)],
                  awake.clock.fired[static_cast<std::size_t>(TimerId::tmrPrijem)]);
    }
}

// Connected and idle, the program wakes for its keep-alive poll and the
// answer, not twelve times a second for a poll and a tick that find nothing.
TEST(IdleTimers, ConnectedAndIdleTheReceivePollWakesOnlyForTheAnswer) {
    Traced h(true);
    h.connectTraced();
    const auto fired = [&](TimerId id) { return h.clock.fired[static_cast<std::size_t>(id)]; };
    const int polls0 = fired(TimerId::Timer2);
    const int receive0 = fired(TimerId::tmrPrijem);
    const int ticks0 = fired(TimerId::tmrSmycka);
    h.run(60'000);
    const int polls = fired(TimerId::Timer2) - polls0;
    EXPECT_EQ(polls, 12);
    // Taking the answer and decoding it: two polls an answer.
    EXPECT_LE(fired(TimerId::tmrPrijem) - receive0, 2 * polls);
    // Every control already shows the idle link: no tick has anything to do.
    EXPECT_EQ(fired(TimerId::tmrSmycka) - ticks0, 0);
    EXPECT_EQ(h.link().StavPr, 1);
    EXPECT_EQ(h.status(), h.label() + " In connection ");
}

} // namespace
} // namespace zorva
