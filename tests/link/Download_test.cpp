/*
 * Tests the PC-to-R74 program download through LinkHarness, where a simulated R74, a fake port,
 * queued dialog results and a virtual clock drive the application. Each test queues its file
 * choices and message box answers before clicking, then runs virtual time until a condition holds
 * or a limit passes. The checks cover the exact frame bytes, how full the port queue is kept,
 * whether the line went idle, the transmitter state StavVy and position Pozice, which timers are
 * enabled, and the text, title and icon of each message box. Failure cases check that no byte goes
 * out, that the send file is closed, and that a later download still works.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/Files.h"
#include "support/LinkHarness.h"

namespace zorva {
namespace {

using test::LinkHarness;
using test::R74Model;
using test::TempDir;

// A program file on disk: the 16-byte comment and the image.
std::string writeProgram(const TempDir& dir, const std::string& name,
                         const std::vector<std::uint8_t>& bytes) {
    // Writes the bytes to dir/name and returns the path, which goes into the file dialog queue.
    const auto path = (dir / name).string();
    test::writeBytes(path, bytes);
    return path;
}

// The frame the R74 must see, built from the layout: header, file bytes,
// then the trailer that makes everything sum to 0 modulo 65536.
std::vector<std::uint8_t> expectedFrame(const std::vector<std::uint8_t>& file) {
    // Copies only the first 21793 file bytes after the 4 header bytes, so a longer file yields the
    // same frame. The trailer brings the frame to 21799 bytes.
    std::vector<std::uint8_t> f{0xAA, 0x10, 0x55, 0x21};
    f.insert(f.end(), file.begin(), file.begin() + 21793);
    return R74Model::withTrailer(f);
}

struct Download : LinkHarness {
    // At the default 9600 baud, with 10 bits per byte, 21799 bytes take 217990 / 9600 ≈ 22.71 s.
    explicit Download(int baud = 9600) : LinkHarness(baud) {}
    TempDir dir;
    std::vector<std::uint8_t> file = R74Model::sampleProgram(9);
    // Depends on dir and file being declared above it, because members are initialised in
    // declaration order.
    std::string path = writeProgram(dir, "send.R74", file);

    void clickSend() {
        // Waits up to 6000 for the download button to be visible and enabled, and throws if it
        // never is.
        if (!runUntil([this] { return form().cmbPCR74.visible && form().cmbPCR74.enabled; },
                      6000)) {
            throw std::runtime_error("download button never usable");
        }
        app.click(Command::cmbPCR74);
    }
};

TEST(Download, WholeFrameAtLineRateWithAShortQueueAndNoIdleLine) {
    Download h;
    h.connect();
    // The file dialog queue supplies the chosen path. The second member is left empty.
    h.dialogs.files.push_back({h.path, {}});
    h.port.resetLine();
    const std::int64_t clickAt = h.clock.now();
    h.clickSend();

    std::int64_t successAt = -1;
    double idleUs = -1;
    int maxQueued = -1;
    // This callback runs when the success box is shown, so it captures the clock and line figures
    // at that moment.
    h.dialogs.answers.push_back({vbOK, [&] {
                                     successAt = h.clock.now();
                                     idleUs = h.port.idleUs;
                                     maxQueued = h.port.maxQueued;
                                 }});
    ASSERT_TRUE(h.runUntil([&] { return successAt >= 0; }, 40'000));

    ASSERT_EQ(h.r74.programFrames.size(), 1u);
    EXPECT_EQ(h.r74.programFrames[0], expectedFrame(h.file));
    // Bursts of 250 start only below 200 queued, so the peak is at most 199 + 250 = 449, within
    // 452.
    EXPECT_LE(maxQueued, 452);
    EXPECT_GT(maxQueued, 199) << "the queue is kept full enough";
    EXPECT_EQ(idleUs, 0.0) << "the line fell idle during the frame";

    const MessageBox& done = h.dialogs.boxes.back();
    EXPECT_EQ(done.text, "Data successfully transfered.");
    EXPECT_EQ(done.title, "ZORVA");
    EXPECT_EQ(done.icon, MessageBox::Icon::None);
    EXPECT_EQ(h.link().StavVy, 0);
    EXPECT_FALSE(h.app.files().sendFileOpen());
    EXPECT_FALSE(h.app.timers().enabled(TimerId::tmrSend));

    // 21799 bytes take 22.71 s on the line; the rest is a tick or two.
    const double seconds = static_cast<double>(successAt - clickAt) / 1000.0;
    std::cout << "[ time ] click to success message: " << seconds << " s\n";
    EXPECT_GT(seconds, 22.7);
    EXPECT_LT(seconds, 24.0);
}

TEST(Download, SendPumpIsIdleExceptWhileTheFrameGoesOut) {
    Download h;
    h.connect();
    // The clock keeps an idle flag per timer, indexed by TimerId.
    const auto idle = [&] { return h.clock.idle[static_cast<std::size_t>(TimerId::tmrSend)]; };
    EXPECT_TRUE(idle()) << "nothing to send after start-up";
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();
    // Idle exactly when the pump's handler can do nothing.
    bool sawBusy = false;
    ASSERT_TRUE(h.runUntil(
        [&] {
            const int vy = h.app.link().state().StavVy;
            // Checked at every step until state 6: the pump counts as idle exactly when StavVy is
            // outside 2 to 4.
            EXPECT_EQ(idle(), vy < 2 || vy > 4) << "transmitter " << vy;
            sawBusy |= !idle();
            return vy == 6;
        },
        30'000));
    EXPECT_TRUE(sawBusy);
    ASSERT_TRUE(h.runUntil([&] { return h.app.link().state().StavVy == 0; }, 1000));
    EXPECT_TRUE(idle());
}

TEST(Download, ProgressAndCounterFollowTheSendPosition) {
    Download h;
    h.connect();
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavVy == 3; }, 1000));
    EXPECT_EQ(h.form().ProgressBar.value, 101);
    ASSERT_TRUE(h.runUntil([&] { return h.link().Pozice > 5000; }, 10'000));
    // Label2 shows the send position and the progress bar follows it.
    EXPECT_EQ(h.form().Label2.caption, std::to_string(h.link().Pozice));
    EXPECT_EQ(h.form().ProgressBar.value, h.link().Pozice);
    EXPECT_EQ(h.status(), h.label() + "  PC -> R74 ");
    EXPECT_TRUE(h.form().ProgressBar.visible);
    EXPECT_FALSE(h.form().cmbR74PC.visible);
    EXPECT_FALSE(h.form().cmbPCR74.enabled);
    // No keep-alive poll while the download runs.
    const int polls = h.r74.polls;
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavVy == 6; }, 30'000));
    EXPECT_EQ(h.r74.polls, polls);
    EXPECT_EQ(h.form().Label2.caption, "21793") << "the last burst ends at 21792";
}

struct RefusalCase {
    const char* name;
    R74Model::Confirm confirm;
    std::string question;
};

// Gives gtest the case name to print for a failing parameter.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DownloadRefused, AsksToRepeatAndYesStartsAgainFromTheFileChoice) {
    Download h;
    h.r74.confirm = GetParam().confirm;
    h.connect();
    // Two file choices are queued because answering Yes starts again from the file dialog.
    h.dialogs.files.push_back({h.path, {}});
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();

    bool asked = false;
    bool fileOpenWhileAsking = true;
    // Yes records whether the send file was still open while asking, then makes the R74
    // acknowledge so the repeat succeeds.
    h.dialogs.answers.push_back({vbYes, [&] {
                                     asked = true;
                                     fileOpenWhileAsking = h.app.files().sendFileOpen();
                                     h.r74.confirm = R74Model::Confirm::Ack;
                                 }});
    ASSERT_TRUE(h.runUntil([&] { return asked; }, 40'000));
    const MessageBox& q = h.dialogs.boxes.back();
    EXPECT_EQ(q.text, GetParam().question);
    EXPECT_EQ(q.title, "Notice");
    EXPECT_EQ(q.buttons, MessageBox::Buttons::YesNo);
    EXPECT_EQ(q.icon, MessageBox::Icon::Question);
    EXPECT_FALSE(fileOpenWhileAsking);

    ASSERT_TRUE(h.runUntil([&] { return h.dialogs.fileDialogs.size() == 2; }, 1000));
    ASSERT_TRUE(h.runUntil([&] { return h.r74.programFrames.size() == 2; }, 30'000));
    ASSERT_TRUE(h.runUntil(
        [&] { return h.dialogs.boxes.back().text == "Data successfully transfered."; }, 3000));
    EXPECT_EQ(h.r74.programFrames[1], expectedFrame(h.file));
}

// The case name becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Download, DownloadRefused,
                         ::testing::Values(RefusalCase{"nak", R74Model::Confirm::Nak,
                                                       " Received NAK  Wrong transmit. Repeat? "},
                                           RefusalCase{"timeout", R74Model::Confirm::Silent,
                                                       " Time Error Wrong transmit. Repeat? "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Download, ConfirmationTimeStartsAtTheTrailerEvenIfTheTimerStillRuns) {
    // A quick repeat can end while the timeout of the attempt before is still
    // running. Here that timer is on 0.8 s before the trailer goes out; the
    // R74 confirms within its 2 s.
    Download h;
    h.connect();
    // The R74 waits 1200 before it confirms.
    h.r74.answerDelayMs = 1200;
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return h.link().Pozice >= 21000; }, 30'000));
    // Forces the confirmation timer on early. Success must still come, because the confirmation
    // time counts from the trailer.
    h.app.timers().setEnabled(TimerId::tmrPotvrzeni, true);
    ASSERT_TRUE(h.runUntil([&] { return !h.dialogs.boxes.empty(); }, 5000));
    EXPECT_EQ(h.dialogs.boxes[0].text, "Data successfully transfered.");
}

TEST(Download, TimeoutShowsTimeErrorTwoSecondsAfterTheTrailer) {
    Download h;
    h.r74.confirm = R74Model::Confirm::Silent;
    h.connect();
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavVy == 5; }, 30'000));
    const std::int64_t sentAt = h.clock.now();
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavVy == 8; }, 3000));
    // Exactly 2000 passes between state 5 and state 8.
    EXPECT_EQ(h.clock.now() - sentAt, 2000);
    EXPECT_EQ(h.status(), h.label() + " Time Error");
    EXPECT_FALSE(h.app.timers().enabled(TimerId::tmrPotvrzeni));
}

TEST(Download, NoAnswersTheQuestionAndTheNextDownloadOpensTheFileAgain) {
    Download h;
    h.r74.confirm = R74Model::Confirm::Nak;
    h.connect();
    h.dialogs.files.push_back({h.path, {}});
    // No is queued as the answer to the NAK question.
    h.dialogs.answers.push_back({vbNo, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return !h.dialogs.boxes.empty(); }, 40'000));
    EXPECT_EQ(h.link().StavVy, 0);
    // Answering No leaves the pump timer enabled but idle, and the next click opens the file
    // again.
    EXPECT_TRUE(h.app.timers().enabled(TimerId::tmrSend)) << "left on, idling";

    h.r74.confirm = R74Model::Confirm::Ack;
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavVy == 6; }, 30'000));
}

TEST(Download, LongerFileSendsItsFirstBytes) {
    Download h;
    auto longer = h.file;
    // Pads the file to 30'000 bytes with 0x77, yet the frame still equals the one built from the
    // first 21793 bytes.
    longer.resize(30'000, 0x77);
    const auto path = writeProgram(h.dir, "long.R74", longer);
    h.connect();
    h.dialogs.files.push_back({path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return h.r74.programFrames.size() == 1; }, 30'000));
    EXPECT_EQ(h.r74.programFrames[0], expectedFrame(h.file));
}

struct OpenFailure {
    const char* name;
    std::optional<std::string> file; // nullopt: the dialog is cancelled
    std::string description;         // what follows "File not saved!\r" (its start)
};

void PrintTo(const OpenFailure& c, std::ostream* os) {
    *os << c.name;
}

class DownloadNotStarted : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(DownloadNotStarted, FailsTheTickWithoutSendingAByte) {
    Download h;
    h.connect();
    std::optional<std::string> chosen;
    if (GetParam().file) {
        // "short" makes a 3-byte file. Any other name is joined to dir without creating it, so
        // that file is missing.
        chosen = *GetParam().file == "short" ? writeProgram(h.dir, "short.R74", {1, 2, 3})
                                             : (h.dir / *GetParam().file).string();
    }
    h.dialogs.files.push_back({chosen, {}});
    // Port writes counted before the click; the count must not grow afterwards.
    const std::size_t written = h.port.written.size();
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return !h.dialogs.boxes.empty(); }, 1000));
    const MessageBox& box = h.dialogs.boxes.back();
    // rfind(..., 0) == 0 checks that the box text starts with the expected prefix.
    EXPECT_EQ(box.text.rfind("File not saved!\r" + GetParam().description, 0), 0u) << box.text;
    EXPECT_EQ(box.icon, MessageBox::Icon::Warning);
    EXPECT_EQ(box.title, "Notice");
    EXPECT_EQ(h.link().StavVy, 0);
    EXPECT_EQ(h.link().StavPr, 0);
    EXPECT_FALSE(h.app.files().sendFileOpen());
    h.clock.advance(1000);
    EXPECT_EQ(h.port.written.size(), written) << "nothing may go out";
}

INSTANTIATE_TEST_SUITE_P(
    Download, DownloadNotStarted,
    ::testing::Values(OpenFailure{"cancelled", std::nullopt, "Cancel was selected."},
                      OpenFailure{"missing_file", std::string("nothing.R74"), "File not found: "},
                      OpenFailure{"short_file", std::string("short"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Download, ShortFileIsRefusedWithItsSize) {
    Download h;
    h.connect();
    // One byte below the required 21793.
    const auto path = writeProgram(h.dir, "short.R74", std::vector<std::uint8_t>(21792, 1));
    h.dialogs.files.push_back({path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return !h.dialogs.boxes.empty(); }, 1000));
    EXPECT_EQ(h.dialogs.boxes.back().text,
              "File not saved!\r" + path + " holds 21792 bytes; a program to send must hold 21793");
}

TEST(Download, PortFailingMidFrameStopsTheDownloadWithOneMessage) {
    Download h;
    h.connect();
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return h.link().Pozice > 3000; }, 10'000));
    h.port.failWrites = true;
    // Exactly one box appears for the failed write, and the pump returns to idle and closes the
    // file.
    ASSERT_TRUE(h.runUntil([&] { return !h.dialogs.boxes.empty(); }, 1000));
    ASSERT_EQ(h.dialogs.boxes.size(), 1u);
    EXPECT_EQ(h.dialogs.boxes[0].text, "Write failed");
    EXPECT_EQ(h.dialogs.boxes[0].title, "Error");
    EXPECT_EQ(h.dialogs.boxes[0].icon, MessageBox::Icon::Warning);
    EXPECT_EQ(h.link().StavVy, 0);
    EXPECT_FALSE(h.app.files().sendFileOpen());
    // Back to idle on screen as well, within a tick.
    EXPECT_FALSE(h.form().ProgressBar.visible);
    EXPECT_EQ(h.status(), h.label());
    h.clock.advance(500);
    EXPECT_FALSE(h.form().Label2.visible);
    EXPECT_FALSE(h.form().ProgressBar.visible);

    // The port comes back: the program is usable and sends again.
    h.port.failWrites = false;
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavVy == 6; }, 30'000));
}

TEST(Download, StateChangedWhileThePumpFailureBoxIsOpenStands) {
    Download h;
    h.connect();
    h.dialogs.files.push_back({h.path, {}});
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return h.link().Pozice > 3000; }, 10'000));
    // While the failure box is open the R74 refuses the frame and the
    // operator answers the repeat question with Yes: a new download begins.
    h.dialogs.answers.push_back(
        {vbOK, [&] {
             h.port.failWrites = false;
             h.port.receive(R74Model::nak());
             ASSERT_TRUE(h.runUntil([&] { return h.dialogs.fileDialogs.size() == 2; }, 2000));
         }});
    h.dialogs.answers.push_back({vbYes, {}});
    h.port.failWrites = true;
    ASSERT_TRUE(h.runUntil([&] { return h.dialogs.boxes.size() >= 2; }, 1000));
    ASSERT_EQ(h.dialogs.boxes.size(), 2u);
    EXPECT_EQ(h.dialogs.boxes[1].text, " Received NAK  Wrong transmit. Repeat? ");
    // After the old box closes, the new download must still stand in state 2 with its file open.
    EXPECT_EQ(h.link().StavVy, 2) << "the new download was not cancelled by the old box";
    EXPECT_TRUE(h.app.files().sendFileOpen()) << "nor its file closed";
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavVy == 6; }, 30'000));
}

TEST(Download, ConfirmationTimeoutAfterSuccessChangesNothing) {
    Download h;
    h.connect();
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavVy == 6; }, 30'000));
    ASSERT_TRUE(h.app.timers().enabled(TimerId::tmrPotvrzeni));
    // The confirmation timer still runs after success, and within 2500 it switches off without
    // showing Time Error or another box.
    ASSERT_TRUE(h.runUntil([&] { return !h.app.timers().enabled(TimerId::tmrPotvrzeni); }, 2500));
    EXPECT_EQ(h.link().StavVy, 0);
    EXPECT_EQ(h.status().find("Time Error"), std::string::npos) << h.status();
    ASSERT_EQ(h.dialogs.boxes.size(), 1u);
    EXPECT_EQ(h.dialogs.boxes[0].text, "Data successfully transfered.");
}

TEST(Download, BurstOnlyBelowTwoHundredQueuedAndNeverOverTwoHundredFifty) {
    Download h;
    h.connect();
    h.dialogs.files.push_back({h.path, {}});
    // Pins the queue depth the port reports, which decides whether a tick bursts.
    h.port.fixedQueue = 200;
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavVy == 3; }, 1000));
    const int at = h.link().Pozice;
    h.clock.advance(100);
    EXPECT_EQ(h.link().Pozice, at) << "200 queued: no burst";

    h.port.fixedQueue = 199;
    const std::size_t writes = h.port.writes.size();
    // With 199 queued each 10 ms tick sends one burst of 250 one-byte writes.
    h.clock.advance(10);
    EXPECT_EQ(h.link().Pozice, at + 250) << "199 queued: a full burst";
    EXPECT_EQ(h.port.writes.size(), writes + 250) << "one-byte writes";
    h.clock.advance(10);
    EXPECT_EQ(h.link().Pozice, at + 500) << "never more than 250 a tick";
}

TEST(Download, TickFailureDuringADownloadClosesTheFileAndStopsThePump) {
    Download h;
    h.connect();
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return h.link().Pozice > 3000; }, 10'000));
    // The tick fails: here an upload request that cannot be written.
    h.port.failWrite = [](std::span<const std::uint8_t> b) {
        return b.size() == 6 && b[1] == 0x20;
    };
    h.link().StavPr = 1;
    h.link().Pozadavek = 32;
    ASSERT_TRUE(h.runUntil([&] { return !h.dialogs.boxes.empty(); }, 600));
    EXPECT_EQ(h.dialogs.boxes[0].text.rfind("File not saved!\r", 0), 0u);
    EXPECT_EQ(h.link().StavVy, 0);
    EXPECT_FALSE(h.app.files().sendFileOpen());
    const int at = h.link().Pozice;
    const std::size_t writes = h.port.writes.size();
    h.clock.advance(1000);
    EXPECT_EQ(h.link().Pozice, at);
    // After the failure every write is 6 bytes long, which are only polls.
    for (std::size_t i = writes; i < h.port.writes.size(); ++i)
        EXPECT_EQ(h.port.writes[i].size(), 6u) << "only polls go out";
}

TEST(Download, ClosingThePortWindowLeavesTheTransferAlone) {
    Download h;
    h.connect();
    // Opens and closes the port window before the download.
    h.app.click(Command::mnuCom);
    h.app.closeWindow(Window::frmCOM);
    const int opens = h.port.opens;
    h.dialogs.files.push_back({h.path, {}});
    h.clickSend();
    ASSERT_TRUE(h.runUntil([&] { return !h.dialogs.boxes.empty(); }, 40'000));
    EXPECT_EQ(h.dialogs.boxes[0].text, "Data successfully transfered.");
    ASSERT_EQ(h.r74.programFrames.size(), 1u);
    EXPECT_EQ(h.r74.programFrames[0], expectedFrame(h.file));
    EXPECT_TRUE(h.app.frmCom().exists);
    // The port was not reopened and the port form still exists.
    EXPECT_EQ(h.port.opens, opens);
}

} // namespace
} // namespace zorva
