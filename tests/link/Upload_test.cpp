/*
 * Drives the upload of a program from the R74 to the PC and the save of that program, in virtual
 * time against the scripted R74Model through LinkHarness. Tests click commands, run the clock
 * until a condition holds, then check the request frame, the sequence of receiver states StavPr,
 * buffer counts, status texts, form controls, the scripted file and message dialogs, and the bytes
 * of the saved file. A parameterised suite injects faults into the data frame and checks the
 * repeat question. The Received fixture brings a harness to a program that waits for its save.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "support/Files.h"
#include "support/Hex.h"
#include "support/LinkHarness.h"
#include "support/Noise.h"

namespace zorva {
namespace {

using test::hex;
using test::LinkHarness;
using test::R74Model;
using test::TempDir;

// Reads the whole file as bytes so it can be compared with the model's program.
std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
    return test::readBytes<std::vector<std::uint8_t>>(p);
}

// Samples the diagnostics view at every change: "now/old".
struct DiagnosticsTrace {
    std::vector<std::string> seen;
    void sample(const Form1& f) {
        // Joins the current state caption and the previous state caption, e.g. "3/2".
        const std::string s = f.lblStav_Pr.caption + "/" + f.lblStav_PrOld.caption;
        // A sample is kept only when the current caption is non-empty and differs from the last
        // one kept, so the trace lists distinct transitions.
        if (!f.lblStav_Pr.caption.empty() && (seen.empty() || seen.back() != s)) seen.push_back(s);
    }
};

TEST(Upload, WholeProgramFromTheClickToTheSavedFile) {
    LinkHarness h;
    TempDir dir;
    DiagnosticsTrace trace;
    h.connect();
    trace.sample(h.form());

    h.app.click(Command::cmbR74PC);
    // Counts the writes made so far, so the request can be told apart from the earlier poll
    // writes.
    const std::size_t writesBefore = h.port.writes.size();
    // The request goes out at the next tick, as one block of six bytes.
    ASSERT_TRUE(h.runUntil([&] { return h.port.writes.size() > writesBefore; }, 500));
    EXPECT_EQ(h.port.writes.back(),
              (std::vector<std::uint8_t>{0xAA, 0x20, 0x00, 0x00, 0xFF, 0x36}));
    // The click moves the receiver to 2 and clears the pending request Pozadavek.
    EXPECT_EQ(h.link().StavPr, 2);
    EXPECT_EQ(h.link().Pozadavek, 0);

    bool sawR74PC = false;
    bool sawLength = false;
    int maxPerPoll = 0;
    int lastCount = 0;
    // Steps in 100 ms, the rhythm of the ticks, until the frame is verified (8) or 40 s have
    // passed.
    while (h.link().StavPr != 8 && h.clock.now() < 40'000) {
        h.clock.advance(100);
        trace.sample(h.form());
        sawR74PC |= h.status() == h.label() + "  R74 -> PC ";
        sawLength |= h.status() == h.label() + " R74 -> PC  length =21777";
        // Records the largest growth of the buffer within one 100 ms step.
        maxPerPoll = std::max(maxPerPoll, h.link().BufPocet - lastCount);
        lastCount = h.link().BufPocet;
        // The diagnostics never show the unused state 4.
        ASSERT_NE(h.form().lblStav_Pr.caption, "4");
    }
    ASSERT_EQ(h.link().StavPr, 8);
    EXPECT_TRUE(sawR74PC);
    EXPECT_FALSE(sawLength) << "the header was only decoded once the receiver was in 5";
    EXPECT_LE(maxPerPoll, 97) << "about 96 bytes arrive per 100 ms at 9600 bit/s";
    // The buffer holds 21800 bytes, while the saved file below has 21793 = Delka 21777 + 16.
    EXPECT_EQ(h.link().BufPocet, 21800);
    EXPECT_EQ(h.link().Delka, 21777);

    h.clock.advance(500);
    trace.sample(h.form());
    // The trace skips states 4 and 6: the receiver goes 3 to 5 and 5 to 7.
    EXPECT_EQ(trace.seen, (std::vector<std::string>{"1/0", "2/1", "3/2", "5/3", "7/5", "8/7"}));
    const Form1& f = h.form();
    EXPECT_TRUE(f.cmbUlozit.visible);
    EXPECT_EQ(f.cmbUlozit.caption, "Save");
    EXPECT_EQ(f.lblKomen.caption, "Comment: ");
    EXPECT_TRUE(f.lblKomen.visible);
    EXPECT_TRUE(f.lblKoment.visible);
    EXPECT_EQ(f.lblKoment.caption, "BRUS-ČŠDLO 0042 ");
    EXPECT_FALSE(f.ProgressBar.visible);
    EXPECT_FALSE(f.cmbPCR74.visible);
    EXPECT_FALSE(f.cmbR74PC.enabled);

    // Each entry queued in dialogs.files answers the next file dialog with that path.
    const auto path = (dir / "Pokus.R74").string();
    h.dialogs.files.push_back({path, {}});
    h.app.click(Command::cmbUlozit);
    ASSERT_EQ(h.dialogs.fileDialogs.size(), 1u);
    const CommonDialog& shown = h.dialogs.fileDialogs[0].settings;
    EXPECT_EQ(h.dialogs.fileDialogs[0].kind, "save");
    EXPECT_EQ(shown.FileName, "Pokus.R74");
    EXPECT_EQ(shown.Filter, "Files R74  (*.R74)|*.R74|All files  (*.*)|*.*");
    EXPECT_EQ(shown.Flags, 4);
    EXPECT_EQ(shown.FilterIndex, 1);
    EXPECT_TRUE(shown.CancelError);

    // The file matches the model's program byte for byte. After the save the receiver is back in
    // 0, the buffer is empty and the window caption shows the path.
    EXPECT_EQ(readFile(path), h.r74.program);
    EXPECT_EQ(readFile(path).size(), 21793u);
    EXPECT_EQ(h.boxTexts().back(), "Data saved into file " + path);
    EXPECT_EQ(h.dialogs.boxes.back().title, "ZORVA");
    EXPECT_EQ(f.caption, path);
    EXPECT_EQ(h.link().StavPr, 0);
    EXPECT_EQ(h.link().BufPocet, 0);
}

TEST(Upload, CompletenessTestIsIdleExceptWhileAFrameIsReceived) {
    LinkHarness h;
    h.connect();
    // True while the tmrMeziBajty timer is idle in the virtual clock.
    const auto idle = [&] { return h.clock.idle[static_cast<std::size_t>(TimerId::tmrMeziBajty)]; };
    EXPECT_TRUE(idle());
    h.app.click(Command::cmbR74PC);
    bool sawBusy = false;
    ASSERT_TRUE(h.runUntil(
        [&] {
            // Checked on every step: the completeness timer runs exactly while the receiver is in
            // state 5.
            EXPECT_EQ(idle(), h.link().StavPr != 5) << "receiver " << int(h.link().StavPr);
            sawBusy |= !idle();
            return h.link().StavPr == 8;
        },
        40'000));
    EXPECT_TRUE(sawBusy);
    EXPECT_TRUE(idle());
}

TEST(Upload, FrameArrivingWholeBetweenTwoTicksStillShowsItsComment) {
    // The argument makes the line fast enough that the whole frame lands between two ticks.
    LinkHarness h(10'000'000); // the whole frame in about 22 ms
    h.connect();
    h.app.click(Command::cmbR74PC);
    std::vector<int> seenByTicks;
    ASSERT_TRUE(h.runUntil(
        [&] {
            // Converts the state caption to a number and records each change that a tick made
            // visible.
            const int shown = std::atoi(h.form().lblStav_Pr.caption.c_str());
            if (seenByTicks.empty() || seenByTicks.back() != shown) seenByTicks.push_back(shown);
            return h.form().cmbUlozit.visible;
        },
        5000));
    // No tick ever showed state 5, yet the header was still decoded and its comment shown.
    EXPECT_EQ(std::count(seenByTicks.begin(), seenByTicks.end(), 5), 0) << "no tick saw 5";
    EXPECT_EQ(h.form().lblKoment.caption, "BRUS-ČŠDLO 0042 ");
    EXPECT_EQ(h.form().lblKomen.caption, "Comment: ");
}

struct FaultCase {
    const char* name;
    R74Model::DataFault fault;
};

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class UploadFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(UploadFault, EndsInTheRepeatQuestionAndYesRequestsAgainWithoutAClick) {
    LinkHarness h;
    h.r74.dataFault = GetParam().fault;
    // The pause settings apply to the Pause fault: 200 ms of silence after 5000 bytes.
    h.r74.pauseAfterBytes = 5000;
    h.r74.pauseMs = 200;
    h.connect();
    h.app.click(Command::cmbR74PC);

    bool asked = false;
    int heldWhileAsking = -1;
    // Runs while the repeat question is open. It records the buffer count and clears the fault so
    // the repeated request gets a good frame.
    h.dialogs.answers.push_back({vbYes, [&] {
                                     asked = true;
                                     heldWhileAsking = h.link().BufPocet;
                                     h.r74.dataFault = R74Model::DataFault::None;
                                 }});
    ASSERT_TRUE(h.runUntil([&] { return asked; }, 40'000));
    const MessageBox& q = h.dialogs.boxes.back();
    EXPECT_EQ(q.text, " Wrong transmit. Repeat? ");
    EXPECT_EQ(q.title, "Notice");
    EXPECT_EQ(q.buttons, MessageBox::Buttons::YesNo);
    EXPECT_EQ(q.icon, MessageBox::Icon::None);
    EXPECT_EQ(heldWhileAsking, 0) << "emptied before the question";

    // 10 -> 9 -> 0 -> 1 and the request again, with no new click.
    std::vector<int> states;
    // Collects each distinct receiver state after the question until the model has seen a second
    // request.
    ASSERT_TRUE(h.runUntil(
        [&] {
            if (states.empty() || states.back() != h.link().StavPr)
                states.push_back(h.link().StavPr);
            return h.r74.requests == 2;
        },
        60'000));
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + 4), (std::vector<int>{9, 0, 1, 2}));
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavPr == 8; }, 40'000));
}

// The name generator turns each case into a suffix such as "bad_checksum".
INSTANTIATE_TEST_SUITE_P(
    Upload, UploadFault,
    ::testing::Values(FaultCase{"one_byte_short", R74Model::DataFault::OneShort},
                      FaultCase{"one_byte_extra", R74Model::DataFault::OneExtra},
                      FaultCase{"bad_checksum", R74Model::DataFault::BadChecksum},
                      FaultCase{"pause_of_200_ms", R74Model::DataFault::Pause}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Upload, NoAnswersTheRepeatQuestionAndIdles) {
    LinkHarness h;
    h.r74.dataFault = R74Model::DataFault::BadChecksum;
    h.connect();
    h.app.click(Command::cmbR74PC);
    // Answering No leaves the receiver in 0, and over the next 20 s no second request reaches the
    // model.
    h.dialogs.answers.push_back({vbNo, {}});
    ASSERT_TRUE(h.runUntil([&] { return !h.dialogs.boxes.empty(); }, 40'000));
    EXPECT_EQ(h.link().StavPr, 0);
    h.clock.advance(20'000);
    EXPECT_EQ(h.r74.requests, 1);
}

// A received program waiting for its save.
struct Received : LinkHarness {
    // Throws if no program is ready within 40 s, so every Save test fails at setup instead of
    // running on an empty link.
    Received() {
        connect();
        app.click(Command::cmbR74PC);
        if (!runUntil([this] { return form().cmbUlozit.visible; }, 40'000)) {
            throw std::runtime_error("no program received");
        }
    }
};

TEST(Save, FailedSaveKeepsTheProgramForAnotherTry) {
    Received h;
    TempDir dir;
    // The folder does not exist, so creating the file fails.
    const auto bad = (dir / "no-such-folder" / "x.R74").string();
    h.dialogs.files.push_back({bad, {}});
    h.app.click(Command::cmbUlozit);
    ASSERT_EQ(h.dialogs.boxes.size(), 1u);
    // rfind(prefix, 0) == 0 is a prefix test: the box may add more text after the path.
    EXPECT_EQ(h.dialogs.boxes[0].text.rfind("File not saved!\rCannot create " + bad, 0), 0u)
        << h.dialogs.boxes[0].text;
    EXPECT_EQ(h.dialogs.boxes[0].icon, MessageBox::Icon::Warning);
    EXPECT_EQ(h.dialogs.boxes[0].title, "Notice");
    EXPECT_EQ(h.form().caption, bad) << "the caption names the chosen path all the same";
    // After the failure the receiver stays in 8 with all 21800 bytes, so the save can be tried
    // again.
    EXPECT_EQ(h.link().StavPr, 8);
    EXPECT_EQ(h.link().BufPocet, 21800);
    h.clock.advance(1000);
    EXPECT_TRUE(h.form().cmbUlozit.visible);

    const auto good = (dir / "second try").string(); // no extension: used as typed
    h.dialogs.files.push_back({good, {}});
    h.app.click(Command::cmbUlozit);
    EXPECT_EQ(readFile(good), h.r74.program);
    EXPECT_EQ(h.link().StavPr, 0);
}

TEST(Save, SavingOverALongerFileLeavesExactlyTheProgram) {
    Received h;
    TempDir dir;
    const auto path = (dir / "old.R74").string();
    // A longer file of 30000 bytes already exists. An exact match afterwards shows the file was
    // truncated, not just overwritten at its start.
    std::ofstream(path, std::ios::binary) << std::string(30'000, 'x');
    h.dialogs.files.push_back({path, {}});
    h.app.click(Command::cmbUlozit);
    EXPECT_EQ(readFile(path), h.r74.program);
}

TEST(Save, CancelledSaveDiscardsTheProgramAndLeavesFilesAlone) {
    Received h;
    // With no queued file answer the dialog counts as cancelled. The program is dropped and the
    // caption goes back to " ZORVA".
    h.app.click(Command::cmbUlozit); // no scripted answer: cancelled
    ASSERT_EQ(h.dialogs.boxes.size(), 1u);
    EXPECT_EQ(h.dialogs.boxes[0].text, "File not saved!\rCancel was selected.");
    EXPECT_EQ(h.link().StavPr, 0);
    EXPECT_EQ(h.link().BufPocet, 0);
    EXPECT_EQ(h.form().caption, " ZORVA");
}

TEST(Save, NextOpenDialogProposesTheSavedPath) {
    Received h;
    TempDir dir;
    const auto path = (dir / "kept.R74").string();
    h.dialogs.files.push_back({path, {}});
    h.app.click(Command::cmbUlozit);
    // The upload button comes back within 6000 ms. Its open dialog follows within one more 600 ms
    // wait and proposes the path just saved.
    ASSERT_TRUE(
        h.runUntil([&] { return h.form().cmbPCR74.visible && h.form().cmbPCR74.enabled; }, 6000));
    h.app.click(Command::cmbPCR74);
    ASSERT_TRUE(h.runUntil([&] { return h.dialogs.fileDialogs.size() == 2; }, 600));
    EXPECT_EQ(h.dialogs.fileDialogs[1].kind, "open");
    EXPECT_EQ(h.dialogs.fileDialogs[1].settings.FileName, path);
}

TEST(Save, SecondClickBeforeTheNextTickLeavesTheSavedFileAlone) {
    Received h;
    TempDir dir;
    const auto path = (dir / "Pokus.R74").string();
    h.dialogs.files.push_back({path, {}});
    // Two answers are queued but only one may be taken: the second click, before any tick, must
    // open no dialog.
    h.dialogs.files.push_back({path, {}});
    h.app.click(Command::cmbUlozit);
    ASSERT_TRUE(h.form().cmbUlozit.visible) << "the button stays until the next tick";
    h.app.click(Command::cmbUlozit);
    EXPECT_EQ(h.dialogs.fileDialogs.size(), 1u) << "the second click opened no dialog";
    EXPECT_EQ(readFile(path), h.r74.program);
}

TEST(Save, BytesAfterTheFrameAreNoPartOfTheProgram) {
    Received h;
    TempDir dir;
    // Noise and a late ACK arrive while the program waits to be saved. The
    // receiver stays in 8: the frame at the head of the buffer is kept.
    std::vector<std::uint8_t> late{0x13, 0x37, 0x00};
    // The late bytes are noise followed by an ACK.
    const auto ack = R74Model::ack();
    late.insert(late.end(), ack.begin(), ack.end());
    h.port.receive(late);
    h.clock.advance(1000);
    // Every late byte is appended to the buffer, but the receiver stays in 8.
    ASSERT_EQ(h.link().BufPocet, 21800 + static_cast<int>(late.size()));
    EXPECT_EQ(h.link().StavPr, 8);
    EXPECT_TRUE(h.form().cmbUlozit.visible);

    const auto path = (dir / "Pokus.R74").string();
    h.dialogs.files.push_back({path, {}});
    h.app.click(Command::cmbUlozit);
    EXPECT_EQ(readFile(path), h.r74.program) << "exactly Delka + 16 bytes";
}

// Saves the received program and checks that the file holds it whole.
void expectSavedWhole(LinkHarness& h) {
    TempDir dir;
    const std::string path = (dir / "saved.R74").string();
    h.dialogs.files.push_back({path, {}});
    h.app.click(Command::cmbUlozit);
    EXPECT_EQ(h.boxTexts().back(), "Data saved into file " + path);
    const auto saved = readFile(path);
    EXPECT_EQ(saved.size(), 21793u);
    EXPECT_TRUE(saved == h.r74.program);
}

// Found by fuzzing the link: bytes that came after a data frame had passed its
// check (here a late ACK; the fuzzer found a second data frame) were saved as
// part of the program.
TEST(Save, BytesAfterAVerifiedFrameAreNotSavedWithTheProgram) {
    // The faster line lets the frame finish within the 5000 ms wait.
    LinkHarness h(1'000'000);
    h.connect();
    h.app.click(Command::cmbR74PC);
    ASSERT_TRUE(h.runUntil([&] { return h.form().cmbUlozit.visible; }, 5000));
    // A six-byte ACK after the verified frame raises the count from 21800 to 21806.
    h.port.receive(hex("AA 06 00 00 FF 50"));
    h.clock.advance(300);
    ASSERT_EQ(h.link().BufPocet, 21806);
    ASSERT_TRUE(h.form().cmbUlozit.visible);
    expectSavedWhole(h);
}

// Found by fuzzing the link: noise that overflowed the buffer after a data
// frame was complete, before the tick that checks it, emptied the buffer; the
// check then passed on the zeros, and an empty file was saved and told saved.
TEST(Save, NoiseAfterACompleteFrameLeavesTheProgramToBeSavedWhole) {
    LinkHarness h(1'000'000);
    h.connect();
    h.app.click(Command::cmbR74PC);
    // The noise arrives while the receiver is in 7, after the frame is complete and before the
    // tick that checks it.
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavPr == 7; }, 5000));
    // A fixed seed keeps the noise the same on every run.
    std::minstd_rand random(74);
    h.port.receive(test::noise(30'000, random));
    ASSERT_TRUE(h.runUntil([&] { return h.form().cmbUlozit.visible; }, 2000)) << h.status();
    expectSavedWhole(h);
}

TEST(Upload, NoiseBeforeTheDataFrameIsDroppedAndTheFrameReceived) {
    LinkHarness h;
    // Four stray bytes come before the data frame.
    h.r74.beforeData = {0x00, 0x13, 0x55, 0xFF};
    h.connect();
    h.app.click(Command::cmbR74PC);
    bool sawFive = false;
    ASSERT_TRUE(h.runUntil(
        [&] {
            // Requires state 5 with more than 1000 bytes, so the frame was being received on top
            // of the noise rather than skipped.
            sawFive |= h.link().StavPr == 5 && h.link().BufPocet > 1000;
            return h.link().StavPr == 8;
        },
        40'000));
    EXPECT_TRUE(sawFive) << "the noise reached a receiver in state 5";
    EXPECT_EQ(h.link().BufPocet, 21800);
}

TEST(Upload, PauseJustAfterTheHeaderDoesNotEndTheFrame) {
    LinkHarness h;
    // The header is taken by one poll and decoded by the next, idle one, 100 ms
    // later; the rest follows 200 ms after the header, after that decode but
    // 200 ms after the poll that took the header. Decoding the header starts
    // the 200 ms anew, so the frame goes on.
    h.r74.dataFault = R74Model::DataFault::Pause;
    // The pause comes after the first 6 bytes, the header.
    h.r74.pauseAfterBytes = 6;
    h.r74.pauseMs = 200;
    h.connect();
    h.app.click(Command::cmbR74PC);
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavPr >= 5; }, 2000));
    // The frame ends either verified (8) or rejected (10); only 8 passes.
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavPr == 8 || h.link().StavPr == 10; }, 40'000));
    EXPECT_EQ(h.link().StavPr, 8);
}

TEST(Upload, ClosingThePortWindowLeavesTheTransferAlone) {
    LinkHarness h;
    TempDir dir;
    h.connect();
    // Opens the port window, then closes it.
    h.app.click(Command::mnuCom);
    h.app.closeWindow(Window::frmCOM);
    // Counts port opens so a reopen during the upload would show.
    const int opens = h.port.opens;
    h.app.click(Command::cmbR74PC);
    // The first status text of the upload brings the window back, hidden.
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavPr == 8 || h.link().StavPr == 10; }, 40'000));
    EXPECT_EQ(h.link().StavPr, 8);
    EXPECT_TRUE(h.app.frmCom().exists);
    EXPECT_FALSE(h.app.frmCom().visible);
    EXPECT_EQ(h.port.opens, opens) << "the port was not reopened during the upload";

    ASSERT_TRUE(h.runUntil([&] { return h.form().cmbUlozit.visible; }, 600));
    const auto path = (dir / "Pokus.R74").string();
    h.dialogs.files.push_back({path, {}});
    h.app.click(Command::cmbUlozit);
    EXPECT_EQ(readFile(path), h.r74.program);
}

TEST(Save, CzechFilterNamesTheCzechFileTypes) {
    Received h;
    // Switches the user interface to Czech before the save dialog opens.
    h.app.click(Command::mnuCes);
    h.app.click(Command::cmbUlozit);
    EXPECT_EQ(h.dialogs.fileDialogs.at(0).settings.Filter,
              "Soubory R74  (*.R74)|*.R74|Všechny soubory  (*.*)|*.*");
}

} // namespace
} // namespace zorva
