// Several machines in one process: each has its own port, link, timers and
// outcome on one virtual clock, and none moves another's ticks.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "link/Frames.h"
#include "support/FakeConfig.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "support/R74Model.h"
#include "unattended/UnattendedTransfer.h"

namespace zorva {
namespace {

using test::R74Model;

// One machine of the test: its own fake port with an R74Model wired to it, its own configuration,
// job and transfer, and a reference to a timers object that the test owns; ticks records, for each
// timer id, the virtual times at which that timer fired, so the rhythms can be checked once the
// runs end.
struct Machine {
    test::FakePort port;
    R74Model r74;
    test::FakeConfig config;
    test::VirtualTimers& timers;
    TransferJob job;
    std::unique_ptr<UnattendedTransfer> transfer;
    // Stays -1 until start() runs; expectRhythm measures every tick from this value.
    std::int64_t startedAt = -1;
    std::map<TimerId, std::vector<std::int64_t>> ticks;
    std::function<void(Machine&)> duringRun;

    // The configuration reports a missing file, so the run uses its built-in settings; each
    // machine's R74Model holds the sample program of its own seed, so one machine's data cannot
    // pass for another's.
    Machine(test::VirtualClock& clock, test::VirtualTimers& t, std::uint8_t seed)
        : r74(port, clock), timers(t) {
        r74.program = R74Model::sampleProgram(seed);
        config.openError = Error(err::FileNotFound, src::Program, "File not found");
    }
    // Order matters here: the transfer exists before the hooks that dereference it, and both hooks
    // are in place before start(), so the first tick is logged too; startedAt is read just before
    // start(), so intervals count from that moment. The clock is captured by reference and must
    // outlive the transfer.
    void start(test::VirtualClock& clock) {
        transfer = std::make_unique<UnattendedTransfer>(port, timers, config, job,
                                                        [&clock] { return clock.now(); });
        timers.fire = [this, &clock](TimerId id) {
            ticks[id].push_back(clock.now());
            transfer->onTimer(id);
        };
        transfer->afterEvent = [this](const LinkState&) {
            if (duringRun) duringRun(*this);
        };
        startedAt = clock.now();
        transfer->start();
    }
    bool finished() const { return transfer && transfer->finished(); }
    // Every tick of the timer fell in its own rhythm from this machine's start.
    void expectRhythm(TimerId id, std::int64_t intervalMs) const {
        const std::vector<std::int64_t>& at = ticks.at(id);
        ASSERT_FALSE(at.empty());
        for (std::size_t k = 0; k < at.size(); ++k)
            ASSERT_EQ(at[k], startedAt + intervalMs * static_cast<std::int64_t>(k + 1))
                << timerName(id) << " tick " << k + 1;
    }
};

// Starts fall at 0, 130 and 270 ms of virtual time, so each machine's ticks fall on different
// times, and a tick delivered to the wrong machine would break a rhythm.
TEST(ManyMachines, ThreeLinksOnOneClockEachKeepTheirOwnOutcomeAndRhythm) {
    test::VirtualClock clock;
    test::TempDir dir;
    // The clock itself serves as the receiver's timers; the other two get timers of their own from
    // addMachine.
    Machine receiver(clock, clock, 3);
    Machine sender(clock, clock.addMachine(), 5);
    Machine losing(clock, clock.addMachine(), 7);

    receiver.job.command = TransferJob::Command::Receive;
    receiver.job.outputFile = (dir / "received.R74").string();
    const auto program = R74Model::sampleProgram(9);
    test::writeBytes(dir / "send.R74", std::string(program.begin(), program.end()));
    sender.job.command = TransferJob::Command::Send;
    sender.job.sendFile = (dir / "send.R74").string();
    losing.job.command = TransferJob::Command::Receive;
    losing.job.outputFile = (dir / "lost.R74").string();
    // Runs after every event of this machine only: once its link state's BufPocet passes 5000,
    // mid-receive, its device goes away, and only while its port is still open.
    losing.duringRun = [](Machine& m) {
        if (m.port.PortOpen() && m.transfer->app().link().state().BufPocet > 5000)
            m.port.loseDevice();
    };

    // Started apart, so that each has a rhythm of its own.
    receiver.start(clock);
    clock.advance(130);
    sender.start(clock);
    clock.advance(140);
    losing.start(clock);
    // Virtual time runs until all three are finished, bounded at 120000 ms; false means at least
    // one was still running.
    ASSERT_TRUE(clock.advanceUntil(
        [&] { return receiver.finished() && sender.finished() && losing.finished(); }, 120'000));

    EXPECT_EQ(receiver.transfer->outcome().result, TransferResult::Done);
    EXPECT_EQ(test::readBytes(dir / "received.R74"),
              std::string(receiver.r74.program.begin(), receiver.r74.program.end()));
    EXPECT_EQ(sender.transfer->outcome().result, TransferResult::Done);
    ASSERT_EQ(sender.r74.programFrames.size(), 1u);
    // The frame's first 4 bytes come before the program, so the comparison starts 4 bytes in and
    // covers frame::ProgramBytes bytes.
    EXPECT_TRUE(std::equal(program.begin(), program.begin() + frame::ProgramBytes,
                           sender.r74.programFrames[0].begin() + 4));
    EXPECT_EQ(losing.transfer->outcome().result, TransferResult::PortError);
    EXPECT_EQ(losing.transfer->outcome().message, "the port was lost: its device went away");
    EXPECT_FALSE(std::filesystem::exists(dir / "lost.R74"));
    // Each machine talked to its own R74 only.
    EXPECT_EQ(receiver.r74.requests, 1);
    EXPECT_EQ(sender.r74.requests, 0);
    EXPECT_EQ(losing.r74.requests, 1);
    EXPECT_TRUE(receiver.r74.programFrames.empty() && losing.r74.programFrames.empty());

    // Both timers are checked on every machine: tmrSmycka every 500 ms and tmrPrijem every 100 ms,
    // each from that machine's own start.
    for (const Machine* m : {&receiver, &sender, &losing}) {
        m->expectRhythm(TimerId::tmrSmycka, 500);
        m->expectRhythm(TimerId::tmrPrijem, 100);
    }
}

} // namespace
} // namespace zorva
