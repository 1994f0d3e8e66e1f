#include <gtest/gtest.h>

#include <array>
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
    const auto fired = [](const Traced& h, TimerId id) {
        return h.clock.fired[static_cast<std::size_t>(id)];
    };
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.name);
        Traced awake(false), sleeping(true);
        for (Traced* h : {&awake, &sleeping}) {
            h->connectTraced();
            s.play(*h);
        }
        EXPECT_EQ(sleeping.seen, awake.seen);
        EXPECT_EQ(sleeping.port.written, awake.port.written);
        for (TimerId id : {TimerId::tmrSend, TimerId::tmrMeziBajty})
            EXPECT_LT(fired(sleeping, id), fired(awake, id)) << timerName(id);
        // The poll and the tick are what the operator and the R74 see: they
        // keep every tick.
        for (TimerId id : {TimerId::tmrPrijem, TimerId::tmrSmycka})
            EXPECT_EQ(fired(sleeping, id), fired(awake, id)) << timerName(id);
    }
}

// Connected and idle, the poll and the tick run on every tick, and only the
// send pump and the completeness test sleep; the link stays up throughout,
// with the R74 answering 27 ms after each poll.
TEST(IdleTimers, ConnectedAndIdleOnlyThePumpAndTheCompletenessTestSleep) {
    Traced h(true);
    h.r74.answerDelayMs = 27;
    h.connectTraced();
    const auto fired = [&](TimerId id) { return h.clock.fired[static_cast<std::size_t>(id)]; };
    std::array<int, TimerCount> before{};
    for (int i = 0; i < TimerCount; ++i)
        before[static_cast<std::size_t>(i)] = fired(static_cast<TimerId>(i));
    const auto since = [&](TimerId id) { return fired(id) - before[static_cast<std::size_t>(id)]; };
    const std::size_t seen = h.seen.size();
    h.run(60'000);
    EXPECT_EQ(since(TimerId::tmrPrijem), 600);
    EXPECT_EQ(since(TimerId::tmrSmycka), 120);
    EXPECT_EQ(since(TimerId::Timer2), 12);
    EXPECT_EQ(since(TimerId::tmrSend), 0);
    EXPECT_EQ(since(TimerId::tmrMeziBajty), 0);
    // Not one blink of " No connection ", nor a receiver gone to 0 and back.
    for (std::size_t i = seen; i < h.seen.size(); ++i) {
        EXPECT_NE(h.seen[i].find(" 1/0 "), std::string::npos) << h.seen[i];
        EXPECT_NE(h.seen[i].find(" In connection "), std::string::npos) << h.seen[i];
    }
    EXPECT_EQ(h.link().StavPr, 1);
    EXPECT_EQ(h.status(), h.label() + " In connection ");
}

} // namespace
} // namespace zorva
