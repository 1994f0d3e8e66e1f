/*
 * These tests drive unattended runs of UnattendedTransfer against a scripted R74Model over a fake
 * port, all in virtual time. TransferRun puts one run together: a fake port, a clock, the model, a
 * configuration that reports no file, a temporary folder and a job. Its begin() hooks the clock's
 * timer callback and an after-event hook into the transfer and then starts it, and run() advances
 * the clock until the transfer finishes. A table of Cases gives each command, its setup, the
 * expected result, the exit status and extra checks. Further tests check the timeout, output
 * checks before the port opens, signals, timing, configuration, language and the backup-folder
 * helpers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "files/SafeWrite.h"
#include "support/FakeConfig.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "support/Hex.h"
#include "support/R74Model.h"
#ifndef _WIN32
#include "support/SmallFs.h"
#endif
#include "unattended/BackupFolder.h"
#include "unattended/UnattendedTransfer.h"

namespace zorva {
namespace {

using test::R74Model;
using test::TempDir;
using Cmd = TransferJob::Command;

// One unattended run against the scripted R74 at 9600 bit/s, in virtual time,
// in a folder of its own, with no configuration file.
struct TransferRun {
    test::FakePort port;
    test::VirtualClock clock;
    // r74 is built from port and clock, so it must stay declared after them: members are
    // initialised in declaration order.
    R74Model r74{port, clock};
    test::FakeConfig config;
    TempDir dir;
    TransferJob job;
    std::unique_ptr<UnattendedTransfer> transfer;
    std::function<void(TransferRun&)> duringRun; // after every event of the run

    // The configuration reports a missing file, so every run starts without one unless a test
    // resets openError; the fixed stamp keeps backup file names predictable.
    TransferRun() {
        config.openError = Error(err::FileNotFound, src::Program, "File not found");
        job.folder = dir.path().string();
        job.stamp = "2026-12-13_0200";
    }
    // The program the model holds, as bytes in a string, for comparison with saved files and
    // outcomes.
    std::string program() const { return {r74.program.begin(), r74.program.end()}; }
    std::string writeFile(const std::string& name, const std::string& bytes) const {
        test::writeBytes(dir / name, bytes);
        return (dir / name).string();
    }
    // Names come back sorted, so comparisons do not depend on the order in which the directory is
    // listed.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The transfer is created before the two hooks, because both dereference it, and the hooks are
    // set before start() so they also see the first events; the time function reads this run's
    // virtual clock.
    void begin() {
        transfer = std::make_unique<UnattendedTransfer>(port, clock, config, job,
                                                        [this] { return clock.now(); });
        clock.fire = [this](TimerId id) { transfer->onTimer(id); };
        transfer->afterEvent = [this](const LinkState&) {
            if (duringRun) duringRun(*this);
        };
        transfer->start();
    }
    // advanceUntil stops at maxMs even when the run has not ended; that case throws, so no test
    // reads the outcome of a run still in progress.
    const TransferOutcome& run(std::int64_t maxMs = 200000) {
        begin();
        clock.advanceUntil([this] { return transfer->finished(); }, maxMs);
        if (!transfer->finished()) throw std::runtime_error("the run never finished");
        return transfer->outcome();
    }
};

// setup and check may be null and are then skipped; status is the value exitStatus must give for
// the outcome.
struct Case {
    const char* name;
    Cmd command;
    std::function<void(TransferRun&)> setup;
    TransferResult result;
    int status;
    std::function<void(TransferRun&, const TransferOutcome&)> check;
};

// Lets GoogleTest print a Case by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The program as a file that the window would send.
const std::string sendProgram = [] {
    // Built once, at static initialisation, from the sample program of seed 9.
    const auto p = R74Model::sampleProgram(9);
    return std::string(p.begin(), p.end());
}();

// The expected frame is four fixed header bytes, then the file's first 21793 bytes, then the
// trailer that R74Model::withTrailer adds; the file must hold at least 21793 bytes.
std::vector<std::uint8_t> expectedProgramFrame(const std::string& file) {
    std::vector<std::uint8_t> f{0xAA, 0x10, 0x55, 0x21};
    f.insert(f.end(), file.begin(), file.begin() + 21793);
    return R74Model::withTrailer(f);
}

// A receive that ended as corrupt once its retries were used, saving nothing.
void corruptAfterTwoRetries(TransferRun& r, const TransferOutcome& o) {
    // The cases that use this leave job.retries unset, and the message names 2 retries.
    EXPECT_EQ(o.message, "the program received was incomplete or corrupt after 2 retries");
    EXPECT_TRUE(r.files().empty());
}

// Each entry runs through EndsAsExpected below, which also checks that the port is closed at the
// end.
const Case cases[] = {
    {"ReceiveIntoNamedFile", Cmd::Receive,
     [](TransferRun& r) { r.job.outputFile = (r.dir / "out.R74").string(); }, TransferResult::Done,
     0,
     [](TransferRun& r, const TransferOutcome& o) {
         EXPECT_EQ(test::readBytes(r.dir / "out.R74"), r.program());
         EXPECT_EQ(o.program, r.program());
         EXPECT_EQ(o.comment, "BRUS-ČŠDLO 0042");
         EXPECT_EQ(r.files(), std::vector<std::string>{"out.R74"});
     }},
    {"ReceiveIntoFolderNamedFromCommentAndTime", Cmd::Receive, nullptr, TransferResult::Done, 0,
     [](TransferRun& r, const TransferOutcome& o) {
         // The name is safeFileStem of the program's comment, then an underscore, the job's stamp
         // and .R74: "BRUS-ČŠDLO 0042" becomes "BRUS-_DLO_0042", since the two letters that do not
         // fit become one underscore.
         EXPECT_EQ(r.files(), std::vector<std::string>{"BRUS-_DLO_0042_2026-12-13_0200.R74"});
         EXPECT_EQ(o.path, (r.dir / "BRUS-_DLO_0042_2026-12-13_0200.R74").string());
         EXPECT_EQ(test::readBytes(o.path), r.program());
     }},
    {"ReceiveIntoFolderKeepsAFileOfThatName", Cmd::Receive,
     [](TransferRun& r) { r.writeFile("BRUS-_DLO_0042_2026-12-13_0200.R74", "someone's"); },
     TransferResult::Done, 0,
     [](TransferRun& r, const TransferOutcome& o) {
         // A file already bearing that name keeps its content, and the new one gets _2 before the
         // extension.
         EXPECT_EQ(r.files(), (std::vector<std::string>{"BRUS-_DLO_0042_2026-12-13_0200.R74",
                                                        "BRUS-_DLO_0042_2026-12-13_0200_2.R74"}));
         EXPECT_EQ(o.path, (r.dir / "BRUS-_DLO_0042_2026-12-13_0200_2.R74").string());
         EXPECT_EQ(test::readBytes(o.path), r.program());
         EXPECT_EQ(test::readBytes(r.dir / "BRUS-_DLO_0042_2026-12-13_0200.R74"), "someone's");
     }},
    {"FolderMadeOnTheFirstRun", Cmd::Receive,
     [](TransferRun& r) { r.job.folder = (r.dir / "new" / "folder").string(); },
     TransferResult::Done, 0,
     [](TransferRun& r, const TransferOutcome& o) {
         // Missing parent folders of job.folder are created, and the file lands in the deepest
         // one.
         EXPECT_EQ(std::filesystem::path(o.path).parent_path(), r.dir / "new" / "folder");
     }},
    {"SaveFailureSaysWhy", Cmd::Receive,
     [](TransferRun& r) { r.job.outputFile = (r.dir / "missing" / "out.R74").string(); },
     TransferResult::FileError, 4,
     [](TransferRun& r, const TransferOutcome& o) {
         // The unwritable path is found before the port opens, with exit status 4.
         EXPECT_EQ(o.message, "Cannot create " + r.job.outputFile + ": No such file or directory");
         EXPECT_EQ(r.port.opens, 0) << "found before the port opens";
     }},
    {"IfChangedSkipsAProgramEqualToTheNewest", Cmd::Receive,
     [](TransferRun& r) {
         // older.R74 is dated an hour back, so newest.R74 is the newest by write time; it equals
         // the received program, so nothing is written and the outcome points at newest.R74.
         r.job.ifChanged = true;
         r.writeFile("older.R74", "something else");
         std::filesystem::last_write_time(r.dir / "older.R74",
                                          std::filesystem::file_time_type::clock::now() -
                                              std::chrono::hours(1));
         r.writeFile("newest.R74", r.program());
     },
     TransferResult::Unchanged, 0,
     [](TransferRun& r, const TransferOutcome& o) {
         EXPECT_EQ(r.files(), (std::vector<std::string>{"newest.R74", "older.R74"}));
         EXPECT_EQ(o.path, (r.dir / "newest.R74").string());
     }},
    {"IfChangedSavesAProgramThatDiffersFromTheNewest", Cmd::Receive,
     [](TransferRun& r) {
         r.job.ifChanged = true;
         r.writeFile("older.R74", r.program());
         std::filesystem::last_write_time(r.dir / "older.R74",
                                          std::filesystem::file_time_type::clock::now() -
                                              std::chrono::hours(1));
         std::string changed = r.program();
         // Flipping the lowest bit of byte 100 makes the newest file differ, so a third file is
         // saved even though older.R74 still matches: only the newest file is compared.
         changed[100] ^= 1;
         r.writeFile("newest.R74", changed);
     },
     TransferResult::Done, 0,
     [](TransferRun& r, const TransferOutcome& o) {
         EXPECT_EQ(r.files().size(), 3u);
         EXPECT_EQ(test::readBytes(o.path), r.program());
     }},
    {"BadChecksumRepeatedThenCorrupt", Cmd::Receive,
     [](TransferRun& r) {
         // With one retry, a bad checksum every time gives 2 requests, the first and one repeat,
         // and then the Refused result with status 3.
         r.job.retries = 1;
         r.r74.dataFault = R74Model::DataFault::BadChecksum;
     },
     TransferResult::Refused, 3,
     [](TransferRun& r, const TransferOutcome& o) {
         EXPECT_EQ(r.r74.requests, 2);
         EXPECT_TRUE(r.files().empty());
         EXPECT_EQ(o.message, "the program received was incomplete or corrupt after 1 retries");
     }},
    // The answer to each request comes 5 s late, after the run has given up
    // on it: the window refuses it by its rules (it arrives with the
    // keep-alive's ACK), and the run repeats instead of timing out.
    {"LateAnswerUsesTheRetries", Cmd::Receive,
     [](TransferRun& r) {
         r.r74.dataDelayMs = 5000;
         r.job.timeoutMs = 10000;
     },
     TransferResult::Refused, 3, corruptAfterTwoRetries},
    // Every answer 5 s late: the keep-alive's ACKs queue behind the data
    // frames, which come back to back and overflow the receive buffer.
    {"LateAnswersOverflowingTheBufferUseTheRetries", Cmd::Receive,
     [](TransferRun& r) {
         r.r74.answerDelayMs = 5000;
         r.job.timeoutMs = 10000;
     },
     TransferResult::Refused, 3, corruptAfterTwoRetries},
    {"HangUpMidReceiveLeavesNoFile", Cmd::Receive,
     [](TransferRun& r) {
         // loseDevice is called once the link state's BufPocet passes 5000, and only while the
         // port is still open, since this hook runs after every later event too.
         r.duringRun = [](TransferRun& run) {
             if (run.port.PortOpen() && run.transfer->app().link().state().BufPocet > 5000)
                 run.port.loseDevice();
         };
     },
     TransferResult::PortError, 5,
     [](TransferRun& r, const TransferOutcome&) {
         EXPECT_TRUE(r.files().empty());
         EXPECT_FALSE(r.port.PortOpen());
     }},
    {"StoppedMidReceiveLeavesNoFile", Cmd::Receive,
     [](TransferRun& r) {
         r.duringRun = [](TransferRun& run) {
             // This hook may call stop(15) on every event after BufPocet passes 5000, yet the port
             // must be closed exactly once; signal 15 gives status 143.
             if (run.transfer->app().link().state().BufPocet > 5000) run.transfer->stop(15);
         };
     },
     TransferResult::Stopped, 143,
     [](TransferRun& r, const TransferOutcome&) {
         EXPECT_TRUE(r.files().empty());
         EXPECT_FALSE(r.port.PortOpen());
         EXPECT_EQ(r.port.closes, 1);
     }},
    {"SendByteExact", Cmd::Send,
     [](TransferRun& r) { r.job.sendFile = r.writeFile("send.R74", sendProgram); },
     TransferResult::Done, 0,
     [](TransferRun& r, const TransferOutcome& o) {
         // Exactly one program frame goes out, byte for byte as expectedProgramFrame builds it.
         ASSERT_EQ(r.r74.programFrames.size(), 1u);
         EXPECT_EQ(r.r74.programFrames[0], expectedProgramFrame(sendProgram));
         EXPECT_EQ(o.program, sendProgram);
     }},
    {"NakThenSuccessOnRetry", Cmd::Send,
     [](TransferRun& r) {
         r.job.sendFile = r.writeFile("send.R74", sendProgram);
         // The model answers NAK until the first frame has arrived and then switches to ACK, so
         // the second frame succeeds and two frames reach it.
         r.r74.confirm = R74Model::Confirm::Nak;
         r.duringRun = [](TransferRun& run) {
             if (run.r74.programFrames.size() == 1) run.r74.confirm = R74Model::Confirm::Ack;
         };
     },
     TransferResult::Done, 0,
     [](TransferRun& r, const TransferOutcome&) {
         ASSERT_EQ(r.r74.programFrames.size(), 2u);
         EXPECT_EQ(r.r74.programFrames[1], expectedProgramFrame(sendProgram));
     }},
    {"NakUntilTheRetriesAreUsedUp", Cmd::Send,
     [](TransferRun& r) {
         r.job.sendFile = r.writeFile("send.R74", sendProgram);
         // With retries left unset, NAK every time gives 3 frames, the first plus 2 repeats, as
         // the message says.
         r.r74.confirm = R74Model::Confirm::Nak;
     },
     TransferResult::Refused, 3,
     [](TransferRun& r, const TransferOutcome& o) {
         EXPECT_EQ(r.r74.programFrames.size(), 3u);
         EXPECT_EQ(o.message, "the machine refused the program (NAK) after 2 retries");
     }},
    {"NoConfirmationUntilTheRetriesAreUsedUp", Cmd::Send,
     [](TransferRun& r) {
         r.job.sendFile = r.writeFile("send.R74", sendProgram);
         // With no retries and no confirmation, only the first frame ever goes out.
         r.job.retries = 0;
         r.r74.confirm = R74Model::Confirm::Silent;
     },
     TransferResult::Refused, 3,
     [](TransferRun& r, const TransferOutcome&) { EXPECT_EQ(r.r74.programFrames.size(), 1u); }},
    {"ShortFileRefusedBeforeThePortOpens", Cmd::Send,
     [](TransferRun& r) { r.job.sendFile = r.writeFile("short.R74", sendProgram.substr(0, 100)); },
     TransferResult::FileError, 4,
     [](TransferRun& r, const TransferOutcome& o) {
         // A 100-byte file is refused with status 4 before the port opens, since a program to send
         // must hold exactly 21793 bytes.
         EXPECT_EQ(r.port.opens, 0);
         EXPECT_EQ(o.message,
                   r.job.sendFile + " holds 100 bytes; a program to send must hold 21793");
     }},
    {"LongFileRefusedBeforeThePortOpens", Cmd::Send,
     [](TransferRun& r) { r.job.sendFile = r.writeFile("long.R74", sendProgram + "tail"); },
     TransferResult::FileError, 4,
     [](TransferRun& r, const TransferOutcome& o) {
         EXPECT_EQ(r.port.opens, 0);
         // 21793 bytes plus the 4 of "tail" make the 21797 in the message.
         EXPECT_EQ(o.message, r.job.sendFile +
                                  " holds 21797 bytes, more than the 21793 of a program; "
                                  "--truncate sends its first 21793");
     }},
    {"LongFileCutWhenAsked", Cmd::Send,
     [](TransferRun& r) {
         // With truncate set, the first 21793 bytes go out, so the frame matches that of
         // sendProgram without its tail, and o.program reports those bytes instead of the whole
         // file.
         r.job.sendFile = r.writeFile("long.R74", sendProgram + "tail");
         r.job.truncate = true;
     },
     TransferResult::Done, 0,
     [](TransferRun& r, const TransferOutcome& o) {
         ASSERT_EQ(r.r74.programFrames.size(), 1u);
         EXPECT_EQ(r.r74.programFrames[0], expectedProgramFrame(sendProgram));
         EXPECT_EQ(o.program, sendProgram) << "what was sent";
     }},
    {"SilentMachineWithinTheTimeout", Cmd::Receive,
     [](TransferRun& r) {
         r.r74.answerPolls = false;
         r.job.timeoutMs = 7000;
     },
     TransferResult::NoAnswer, 2,
     [](TransferRun& r, const TransferOutcome& o) {
         // A silent machine ends the run within 100 ms after the 7000 ms timeout, with nothing
         // saved.
         EXPECT_GE(r.clock.now(), 7000);
         EXPECT_LE(r.clock.now(), 7100);
         EXPECT_EQ(o.message, "no answer from the machine within 7 s");
         EXPECT_TRUE(r.files().empty());
     }},
    {"SendWaitsForTheMachine", Cmd::Send,
     [](TransferRun& r) {
         r.job.sendFile = r.writeFile("send.R74", sendProgram);
         r.r74.answerPolls = false;
         r.job.timeoutMs = 7000;
     },
     TransferResult::NoAnswer, 2,
     [](TransferRun& r, const TransferOutcome& o) {
         EXPECT_TRUE(r.r74.programFrames.empty());
         // The first poll shown in FirstPollGoesOutAtStart is 6 bytes, so 12 written bytes are two
         // polls.
         EXPECT_EQ(r.port.written.size(), 12u) << "two polls and nothing else";
         EXPECT_EQ(o.message, "no answer from the machine within 7 s");
     }},
    {"PortInUseTriesNoOtherPort", Cmd::Check,
     [](TransferRun& r) { r.port.portBusy = [](int n) { return n == 1; }; },
     TransferResult::PortError, 5,
     [](TransferRun& r, const TransferOutcome&) {
         // Port 1 is busy: the run never opens a port and CommPort stays 1, so no other port is
         // tried; status 5.
         EXPECT_EQ(r.port.opens, 0);
         EXPECT_EQ(r.port.CommPort(), 1);
     }},
    {"CheckAnswersWithinHalfASecond", Cmd::Check, nullptr, TransferResult::Done, 0,
     [](TransferRun& r, const TransferOutcome&) {
         // One poll and its answer end a check before the first 500 ms tick.
         EXPECT_LT(r.clock.now(), 500);
         EXPECT_EQ(r.r74.polls, 1);
     }},
};

class Unattended : public testing::TestWithParam<Case> {};

// Setup runs after the command is set, so a setup may rely on it; the check runs last, after the
// common expectations.
TEST_P(Unattended, EndsAsExpected) {
    const Case& c = GetParam();
    TransferRun r;
    r.job.command = c.command;
    if (c.setup) c.setup(r);
    const TransferOutcome& o = r.run();
    EXPECT_EQ(o.result, c.result) << o.message;
    EXPECT_EQ(exitStatus(o), c.status);
    EXPECT_FALSE(r.port.PortOpen()) << "the port is released at the end";
    if (c.check) c.check(r, o);
}

// Test names come from Case::name, so each name must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Unattended, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// --timeout bounds the wait for the machine: bytes that decode to nothing
// (bad ACKs, noise) are no answer. The data frame's bytes coming in count,
// up to the size its header announces, so that a receive outlasts a shorter
// timeout.
TEST(Unattended, TimeoutCountsOnlyWhatTheMachineSays) {
    struct TimeoutCase {
        const char* name;
        Cmd command;
        std::function<void(TransferRun&)> setup;
        int timeoutMs;
        TransferResult result;
        // A case still running at endsBefore is reported as a failure, and its result is not
        // checked.
        std::int64_t endsBefore; // ms
    };
    const TimeoutCase timeoutCases[] = {
        {"BadAckChecks", Cmd::Check,
         [](TransferRun& r) { r.r74.pollAnswer = test::hex("AA 06 00 00 FF 51"); }, 5000,
         TransferResult::NoAnswer, 5600},
        {"AcksOfWrongLength", Cmd::Check,
         [](TransferRun& r) { r.r74.pollAnswer = test::hex("AA 06 00 01 FF 4F"); }, 5000,
         TransferResult::NoAnswer, 5600},
        {"SilentMachineBehindNoise", Cmd::Check,
         [](TransferRun& r) {
             r.r74.answerPolls = false;
             r.r74.noisePerSecond = 500;
         },
         3000, TransferResult::NoAnswer, 3600},
        {"ReceiveFromASilentMachineBehindNoise", Cmd::Receive,
         [](TransferRun& r) {
             r.r74.answerPolls = false;
             r.r74.noisePerSecond = 500;
         },
         10000, TransferResult::NoAnswer, 10600},
        {"NoiseFromTheMiddleOfTheProgram", Cmd::Receive,
         [](TransferRun& r) {
             r.duringRun = [](TransferRun& run) {
                 // Noise at 2000 per second starts once the link state's BufPocet passes 1000; the
                 // receive must then end as NoAnswer before 40000 ms.
                 if (run.transfer->app().link().state().BufPocet > 1000)
                     run.r74.noisePerSecond = 2000;
             };
         },
         10000, TransferResult::NoAnswer, 40000},
        {"AWholeProgramOutlastsTheTimeout", Cmd::Receive, nullptr, 10000, TransferResult::Done,
         26000},
    };
    for (const auto& c : timeoutCases) {
        // The trace labels every failure in this loop with the case's name.
        SCOPED_TRACE(c.name);
        TransferRun r;
        r.job.command = c.command;
        // Receive cases save into the run's own folder, so a Done result leaves nothing behind.
        r.job.outputFile = (r.dir / "out.R74").string();
        r.job.timeoutMs = c.timeoutMs;
        if (c.setup) c.setup(r);
        r.begin();
        r.clock.advanceUntil([&r] { return r.transfer->finished(); }, c.endsBefore);
        if (!r.transfer->finished()) {
            ADD_FAILURE() << "still running at " << r.clock.now() << " ms";
            continue;
        }
        EXPECT_EQ(r.transfer->outcome().result, c.result) << r.transfer->outcome().message;
    }
}

// Every file the run will write is tried before the port opens, so that no
// program goes out and no receive runs for a result that cannot be kept.
TEST(Unattended, OutputsAreCheckedBeforeThePortOpens) {
#ifndef _WIN32
    test::SmallFs readOnly;
    // The test is skipped where the small file system cannot be mounted; the backups folder is
    // made before the disk turns read-only.
    if (!readOnly.mounted()) GTEST_SKIP() << readOnly.why();
    std::filesystem::create_directory(readOnly / "backups");
    ASSERT_TRUE(readOnly.makeReadOnly());
    const std::string roFolder = (readOnly / "backups").string();
    struct OutputCase {
        const char* name;
        Cmd command;
        std::function<void(TransferRun&)> setup;
        // Only the start and the end are compared, since the path in between differs from run to
        // run.
        std::string message; // its start
        std::string why;     // its end
    };
    const OutputCase outputCases[] = {
        {"LogInAMissingFolder", Cmd::Send,
         [](TransferRun& r) { r.job.logFile = (r.dir / "missing" / "log.jsonl").string(); },
         "Cannot append to ", "No such file or directory"},
        {"LogOnAReadOnlyDisk", Cmd::Check,
         [&](TransferRun& r) { r.job.logFile = roFolder + "/log.jsonl"; }, "Cannot append to ",
         "Read-only file system"},
        {"FileOnAReadOnlyDisk", Cmd::Receive,
         [&](TransferRun& r) { r.job.outputFile = roFolder + "/out.R74"; }, "Cannot create ",
         "Read-only file system"},
        {"ReadOnlyFolder", Cmd::Receive, [&](TransferRun& r) { r.job.folder = roFolder; },
         "Cannot create ", "Read-only file system"},
    };
    for (const auto& c : outputCases) {
        SCOPED_TRACE(c.name);
        TransferRun r;
        r.job.command = c.command;
        // Every case gets a valid file to send, so a FileError can only come from the output under
        // test.
        r.job.sendFile = r.writeFile("send.R74", sendProgram);
        c.setup(r);
        const TransferOutcome& o = r.run();
        EXPECT_EQ(o.result, TransferResult::FileError);
        // rfind with position 0 finds only a match at the start, so 0 means the message begins
        // with the expected text.
        EXPECT_EQ(o.message.rfind(c.message, 0), 0u) << o.message;
        EXPECT_TRUE(o.message.ends_with(c.why)) << o.message;
        EXPECT_EQ(r.port.opens, 0);
        EXPECT_TRUE(r.r74.programFrames.empty());
    }
#endif
}

// A signal that comes as the run ends of itself: a failure is told as
// stopped, as the one who sent the signal asked; a job done stays done.
TEST(Unattended, SignalAsTheRunEnds) {
    TransferRun failed;
    // Every port is busy, so the first run ends with PortError; stop(15), called after the end,
    // still turns the result into Stopped with status 143.
    failed.port.portBusy = [](int) { return true; };
    failed.run();
    failed.transfer->stop(15);
    EXPECT_EQ(failed.transfer->outcome().result, TransferResult::Stopped);
    EXPECT_EQ(exitStatus(failed.transfer->outcome()), 143);
    EXPECT_EQ(failed.transfer->outcome().message, "stopped by signal 15");

    TransferRun done;
    // A run that ended Done keeps that result when stop(15) comes after it.
    done.run();
    done.transfer->stop(15);
    EXPECT_EQ(done.transfer->outcome().result, TransferResult::Done);
}

TEST(Unattended, FirstPollGoesOutAtStart) {
    TransferRun r;
    r.r74.answerPolls = false; // so that the run goes on polling
    r.begin();
    // The poll is written during begin(), before the clock has moved at all.
    EXPECT_EQ(r.port.written, test::hex("AA 05 00 00 FF 51"));
    // From then on the keep-alive poll keeps the window's rhythm: 5 s after start-up.
    r.clock.advance(4900);
    EXPECT_EQ(r.r74.polls, 1);
    // At 4900 ms there is still one poll, and by 5100 ms there are two, so the second falls
    // between them.
    r.clock.advance(200);
    EXPECT_EQ(r.r74.polls, 2);
}

// The window opens with its transfer buttons usable, and a click then waits
// for the first tick that finds the machine connected: the run clicks at
// once, so the request goes out at the first tick, 500 ms after start-up.
TEST(Unattended, ClicksAsSoonAsTheWindowWouldLetTheButtonBeUsed) {
    for (const Cmd command : {Cmd::Receive, Cmd::Send}) {
        TransferRun r;
        r.job.command = command;
        r.job.sendFile = r.writeFile("send.R74", sendProgram);
        std::int64_t firstFrameAt = -1;
        r.duringRun = [&firstFrameAt](TransferRun& run) {
            // A frame counts as sent once the model has a request or the port holds more than the
            // 6 bytes of the first poll.
            const bool sent = run.r74.requests > 0 || run.port.written.size() > 6;
            if (sent && firstFrameAt < 0) firstFrameAt = run.clock.now();
        };
        r.run();
        // The request at the first tick; the program frame's header from the
        // pump, whose rhythm falls on that tick too.
        EXPECT_EQ(firstFrameAt, 500);
    }
}

TEST(Unattended, ConfigurationIsReadNeverWritten) {
    struct ConfigCase {
        bool file;
        std::optional<std::int16_t> portOption;
        std::optional<std::string> settingsOption;
        int port;
        std::string settings;
    };
    // No file gives port 1 at 9600,n,8,1; a file gives its port 3 at 19200,e,8,1; job options
    // override the file; a port option alone keeps the default settings.
    const ConfigCase configCases[] = {
        {false, {}, {}, 1, "9600,n,8,1"},
        {true, {}, {}, 3, "19200,e,8,1"},
        {true, 2, "4800,o,8,1", 2, "4800,o,8,1"},
        {false, 4, {}, 4, "9600,n,8,1"},
    };
    for (const auto& c : configCases) {
        TransferRun r;
        if (c.file) {
            // With openError cleared, the fake configuration is found and supplies its own values.
            r.config.openError.reset();
            r.config.port = 3;
            r.config.settings = "19200,e,8,1";
        }
        r.job.port = c.portOption;
        r.job.settings = c.settingsOption;
        r.begin();
        EXPECT_EQ(r.port.CommPort(), c.port);
        EXPECT_EQ(r.port.Settings(), c.settings);
        // saved stays empty, so the run never writes the configuration back.
        EXPECT_TRUE(r.config.saved.empty());
        EXPECT_TRUE(r.transfer->app().link().state().StavPr <= 1);
    }
}

// The run speaks the configuration's language, English without one, and
// says why in its own words: no box text of the window comes through.
TEST(Unattended, MessagesAreTheRunsOwnInOneLanguage) {
    struct LanguageCase {
        std::optional<std::int16_t> language; // none: no configuration file
        std::string message;
    };
    // No language falls back to English, which shares its message with language 1; the port's own
    // part, "COM1 is used by another program", stays in English in every language.
    const LanguageCase languageCases[] = {
        {{}, "the port cannot be opened: COM1 is used by another program"},
        {0, "port nelze otevřít: COM1 is used by another program"},
        {1, "the port cannot be opened: COM1 is used by another program"},
        {2, "der Port lässt sich nicht öffnen: COM1 is used by another program"},
    };
    for (const auto& c : languageCases) {
        TransferRun r;
        if (c.language) {
            r.config.openError.reset();
            r.config.language = *c.language;
        }
        r.port.portBusy = [](int n) { return n == 1; };
        const TransferOutcome& o = r.run();
        EXPECT_EQ(o.result, TransferResult::PortError);
        EXPECT_EQ(o.message, c.message);
        // The outcome reports language 1 when no configuration file exists.
        EXPECT_EQ(o.language, c.language.value_or(1));
    }
}

// Settings the port would refuse, or a port number no port can have, from the
// configuration file: the run says so before the port opens, instead of
// opening it with other settings or trying a port that is not there.
TEST(Unattended, BadConfigurationIsAFileError) {
    // An unknown parity letter, port 0 and a negative port are each refused: a FileError whose
    // message starts with the configuration file's name, with the port never opened.
    const std::pair<std::int16_t, std::string> configs[] = {
        {1, "9600,x,8,1"},
        {0, "9600,n,8,1"},
        {-3, "9600,n,8,1"},
    };
    for (const auto& [port, settings] : configs) {
        TransferRun r;
        r.config.openError.reset();
        r.config.port = port;
        r.config.settings = settings;
        const TransferOutcome& o = r.run();
        EXPECT_EQ(o.result, TransferResult::FileError) << port << " " << settings;
        EXPECT_EQ(o.message.rfind("ZORVAcfg.txt: ", 0), 0u) << o.message;
        EXPECT_EQ(r.port.opens, 0);
    }
}

TEST(BackupFolder, SafeFileStems) {
    // A run of unsafe characters becomes one underscore, leading and trailing ones are dropped, so
    // are the path's dots and separators at the start, an empty or dots-only comment gives
    // "program", and trailing NUL bytes are cut.
    const std::pair<std::string, std::string> stems[] = {
        {"ZORVA DEMO 0001", "ZORVA_DEMO_0001"},
        {"BRUS-ČŠDLO 0042", "BRUS-_DLO_0042"},
        {"..\\..\\etc/passwd", "etc_passwd"},
        {"  lead & trail  ", "lead_trail"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"", "program"},
        {"...", "program"},
        {std::string("X\0\0", 3), "X"},
    };
    for (const auto& [comment, stem] : stems)
        EXPECT_EQ(safeFileStem(comment), stem) << comment;
}

TEST(BackupFolder, NeverOverwritesAndFindsTheNewest) {
    TempDir dir;
    // The stem of "P 1", an underscore, the stamp and .R74 make the name.
    const auto first = backupPath(dir.path(), "P 1", "2026-12-13_0200");
    EXPECT_EQ(first.filename(), "P_1_2026-12-13_0200.R74");
    EXPECT_FALSE(newestProgramFile(dir.path()));
    // writeNewFile returns the path it wrote; when that name is taken it writes under _2 instead,
    // and the first file keeps "a".
    EXPECT_EQ(writeNewFile(first, "a"), first);
    const auto second = writeNewFile(first, "b");
    EXPECT_EQ(second.filename(), "P_1_2026-12-13_0200_2.R74");
    test::writeBytes(dir / "notes.txt", "not a program");
    // notes.txt is passed over, so the newest program file is the _2 one.
    EXPECT_EQ(newestProgramFile(dir.path()), second);
    EXPECT_EQ(test::readBytes(first), "a");
    // std::tm counts tm_year from 1900 and tm_mon from 0; fileStamp pads every field with zeros,
    // as the expected "0205" for hour 2 and minute 5 shows.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 3;
    t.tm_hour = 2;
    t.tm_min = 5;
    EXPECT_EQ(fileStamp(t), "2026-12-03_0205");
}

} // namespace
} // namespace zorva
