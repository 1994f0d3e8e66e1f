// One machine of the service, in virtual time against the scripted R74: its
// link supervised all the time, transfers on request, one at a time.

#include "machine/Machine.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/Frames.h"
#include "support/FakeMachines.h"
#include "support/Files.h"
#include "support/Harness.h"

namespace zorva {
namespace {

using test::FakeMachine;
using test::R74Model;

// What a machine told its listener, in order.
struct Told : Machine::Listener {
    std::vector<std::string> events;
    std::vector<Machine::Ended> ended;
    std::function<void(const Machine&)> onEnded;
    std::function<void(const Progress&)> onProgress;
    void transferProgress(const Machine&, const Progress& p) override {
        if (onProgress) onProgress(p);
    }
    void linkChanged(const Machine& m) override {
        events.push_back(m.inConnection() ? "connected" : "no connection: " + m.portError());
    }
    std::function<void()> onStarted;
    void transferStarted(const Machine&, Direction d) override {
        if (onStarted) onStarted();
        events.push_back(d == Direction::Receive ? "receiving" : "sending");
    }
    void transferEnded(const Machine& m, const Machine::Ended& e) override {
        events.push_back(std::string("ended: ") + resultName(e.result));
        ended.push_back(e);
        if (onEnded) onEnded(m);
    }
};

struct Rig {
    test::VirtualClock clock;
    Rig() { clock.olderRhythmFirst = true; } // as the service's timers take them
    test::TempDir dir;
    std::vector<std::unique_ptr<FakeMachine>> far;
    std::vector<std::unique_ptr<Told>> told;
    std::vector<std::unique_ptr<Machine>> machines;

    Machine& add(const std::string& name, const std::function<void(FakeMachine&)>& before = {}) {
        const std::size_t n = far.size();
        test::VirtualTimers& timers = n == 0 ? clock : clock.addMachine();
        far.push_back(
            std::make_unique<FakeMachine>(clock, timers, static_cast<std::uint8_t>(n + 3)));
        if (before) before(*far.back());
        told.push_back(std::make_unique<Told>());
        Configuration config;
        config.language = 1;
        machines.push_back(std::make_unique<Machine>(
            name, std::make_unique<test::FakeParts>(*far.back()), config, dir / (name + ".R74"),
            *told.back(), [this] { return clock.now(); }));
        machines.back()->start();
        return *machines.back();
    }
};

TEST(Machine, KeepsItsLinkSupervisedAndReceivesOnRequestOneAtATime) {
    Rig rig;
    Machine& m = rig.add("grinder3");
    EXPECT_FALSE(m.inConnection());
    EXPECT_EQ(m.linkText(), " No connection ");
    rig.clock.advance(5'200);
    EXPECT_TRUE(m.inConnection());
    EXPECT_EQ(m.linkText(), " In connection ");
    EXPECT_EQ(rig.far[0]->r74.polls, 1);
    // A click counts once a tick has made the button usable, as in the window.
    rig.clock.advance(500);

    const std::int64_t asked = rig.clock.now();
    std::int64_t started = 0;
    rig.told[0]->onStarted = [&] { started = rig.clock.now(); };
    ASSERT_TRUE(m.receive());
    EXPECT_TRUE(m.busy());
    EXPECT_FALSE(m.receive()) << "a second transfer while one runs is refused";
    std::vector<std::uint8_t> seen;
    ASSERT_TRUE(rig.clock.advanceUntil([&] { return !rig.told[0]->ended.empty(); }, 40'000));
    const Machine::Ended& e = rig.told[0]->ended[0];
    EXPECT_EQ(e.result, MachineResult::Done);
    EXPECT_EQ(e.program, rig.far[0]->program());
    // The window's own rhythm: the request at the next tick, the frame's
    // 22.71 s on the line, its end found 200 ms after its last byte, checked
    // at the tick after that.
    EXPECT_EQ(started, 6'000);
    EXPECT_LE(rig.clock.now() - asked, 500 + 22'710 + 20 + 200 + 500) << rig.clock.now();
    EXPECT_EQ(rig.far[0]->r74.requests, 1);
    // The program waits in the App until the next tick lets it go; then the
    // link polls again and the machine takes the next request.
    EXPECT_TRUE(m.busy());
    rig.clock.advance(500);
    EXPECT_FALSE(m.busy());
    const int polls = rig.far[0]->r74.polls;
    rig.clock.advance(5'000);
    EXPECT_EQ(rig.far[0]->r74.polls, polls + 1);
    EXPECT_TRUE(m.inConnection());
    EXPECT_TRUE(m.receive());
    rig.clock.advance(1000);
    EXPECT_EQ(rig.told[0]->events.back(), "receiving");
    EXPECT_EQ(
        std::vector<std::string>(rig.told[0]->events.begin(), rig.told[0]->events.begin() + 3),
        (std::vector<std::string>{"connected", "receiving", "ended: done"}));
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "Pokus.R74"));
}

TEST(Machine, SendsAProgramAndReportsTheMachinesAnswer) {
    struct Case {
        const char* what;
        R74Model::Confirm confirm;
        MachineResult result;
        std::size_t frames; // program frames the machine saw
        const char* message;
    };
    const Case cases[] = {
        {"confirmed", R74Model::Confirm::Ack, MachineResult::Done, 1, ""},
        {"refused every time", R74Model::Confirm::Nak, MachineResult::Refused, 3,
         "refused (NAK) after 2 repeats"},
        {"never confirmed", R74Model::Confirm::Silent, MachineResult::Refused, 3,
         "not confirmed after 2 repeats"},
    };
    for (const Case& c : cases) {
        Rig rig;
        Machine& m = rig.add("mill-7");
        rig.far[0]->r74.confirm = c.confirm;
        rig.clock.advance(5'200);
        const auto program = R74Model::sampleProgram(9);
        ASSERT_TRUE(m.send(std::string(program.begin(), program.end()))) << c.what;
        EXPECT_FALSE(m.send("x")) << c.what;
        ASSERT_TRUE(rig.clock.advanceUntil([&] { return !rig.told[0]->ended.empty(); }, 200'000))
            << c.what;
        const Machine::Ended& e = rig.told[0]->ended[0];
        EXPECT_EQ(e.direction, Direction::Send) << c.what;
        EXPECT_EQ(e.result, c.result) << c.what;
        EXPECT_EQ(e.message, c.message) << c.what;
        ASSERT_EQ(rig.far[0]->r74.programFrames.size(), c.frames) << c.what;
        EXPECT_TRUE(std::equal(program.begin(), program.begin() + frame::ProgramBytes,
                               rig.far[0]->r74.programFrames[0].begin() + 4))
            << c.what;
        EXPECT_FALSE(m.busy()) << c.what;
    }
}

TEST(Machine, ASilentMachineLeavesATransferWithoutAnswerAfterTheTimeout) {
    Rig rig;
    Machine& m = rig.add("lathe-2");
    rig.far[0]->r74.answerPolls = false;
    rig.clock.advance(5'300);
    EXPECT_FALSE(m.inConnection());
    ASSERT_TRUE(m.receive());
    const std::int64_t asked = rig.clock.now();
    ASSERT_TRUE(rig.clock.advanceUntil([&] { return !rig.told[0]->ended.empty(); }, 70'000));
    EXPECT_EQ(rig.told[0]->ended[0].result, MachineResult::NoAnswer);
    EXPECT_EQ(rig.told[0]->ended[0].message, "no answer within 60 s");
    EXPECT_NEAR(static_cast<double>(rig.clock.now() - asked), 60'000, 150);
    EXPECT_EQ(rig.far[0]->r74.requests, 0);
    EXPECT_FALSE(m.busy());
}

TEST(Machine, APortMissingAtStartIsTriedAgainAndNoOtherPortInItsPlace) {
    Rig rig;
    bool plugged = false;
    std::vector<int> tried;
    Machine& m = rig.add("grinder3", [&](FakeMachine& far) {
        far.port.portExists = [&](int n) {
            tried.push_back(n);
            return plugged && n == 1;
        };
    });
    // The window would fall back to COM2: here every number is the machine's port.
    EXPECT_EQ(tried, (std::vector<int>{1, 1, 1}));
    EXPECT_FALSE(m.inConnection());
    EXPECT_EQ(m.portError(), "COM1 does not exist");
    rig.clock.advance(5'300);
    EXPECT_EQ(tried, (std::vector<int>{1, 1, 1, 1})) << "each poll tries the port again";
    EXPECT_FALSE(m.inConnection());
    plugged = true;
    rig.clock.advance(5'000);
    EXPECT_TRUE(m.inConnection());
    EXPECT_EQ(m.portError(), "");
    EXPECT_EQ(rig.told[0]->events,
              (std::vector<std::string>{"no connection: COM1 does not exist", "connected"}));
}

TEST(Machine, ADeviceLostInTheMiddleOfAReceiveEndsItAndComesBack) {
    Rig rig;
    Machine& m = rig.add("grinder3");
    rig.told[0]->onProgress = [&](const Progress& p) {
        if (p.done > 5000 && rig.far[0]->port.PortOpen()) rig.far[0]->port.loseDevice();
    };
    rig.clock.advance(5'200);
    ASSERT_TRUE(m.receive());
    ASSERT_TRUE(rig.clock.advanceUntil([&] { return !rig.told[0]->ended.empty(); }, 30'000));
    EXPECT_EQ(rig.told[0]->ended[0].result, MachineResult::PortError);
    EXPECT_EQ(rig.told[0]->ended[0].message, "the port was lost: its device went away");
    EXPECT_FALSE(m.inConnection());
    // The receiver waits for the data frame that never ends; once it gives
    // up, the keep-alive polls again and opens the port again.
    // The machine itself sends the rest of its frame into the void meanwhile.
    ASSERT_TRUE(rig.clock.advanceUntil([&] { return m.inConnection(); }, 40'000));
    EXPECT_FALSE(m.busy());
    EXPECT_TRUE(m.receive());
}

} // namespace
} // namespace zorva
