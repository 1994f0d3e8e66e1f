// Faults that the link fuzz target and the end-to-end line-fault tests found,
// each kept with the smallest case that shows it.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "support/Files.h"
#include "support/Hex.h"
#include "support/LinkHarness.h"

namespace zorva {
namespace {

using test::hex;
using test::LinkHarness;
using test::TempDir;

// Saves the received program and checks that the file holds it whole.
void expectSavedWhole(LinkHarness& h) {
    TempDir dir;
    const std::string path = (dir / "saved.R74").string();
    h.dialogs.files.push_back({path, {}});
    h.app.click(Command::cmbUlozit);
    EXPECT_EQ(h.boxTexts().back(), "Data saved into file " + path);
    const auto saved = test::readBytes<std::vector<std::uint8_t>>(path);
    EXPECT_EQ(saved.size(), 21793u);
    EXPECT_TRUE(saved == h.r74.program);
}

std::vector<std::uint8_t> noise(std::size_t size, std::minstd_rand& random) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Bytes that came after a data frame had passed its check (here a late ACK;
// the fuzzer found a second data frame) were saved as part of the program.
TEST(LinkFindings, BytesAfterAVerifiedFrameAreNotSavedWithTheProgram) {
    LinkHarness h(1'000'000);
    h.connect();
    h.app.click(Command::cmbR74PC);
    ASSERT_TRUE(h.runUntil([&] { return h.form().cmbUlozit.visible; }, 5000));
    h.port.receive(hex("AA 06 00 00 FF 50"));
    h.clock.advance(300);
    ASSERT_EQ(h.link().BufPocet, 21806);
    ASSERT_TRUE(h.form().cmbUlozit.visible);
    expectSavedWhole(h);
}

// Megabytes of noise filled the buffer, and after the noise the decoder worked
// it off one start byte per idle poll: about ten seconds in which the answers
// to the keep-alive poll found no room or waited behind the noise.
TEST(LinkFindings, AfterNoiseThatFilledTheBufferTheNextPollIsAnswered) {
    LinkHarness h;
    h.connect();
    std::minstd_rand random(74);
    int largest = 0;
    for (int ms = 0; ms < 6000; ms += 100) { // 6 s at 500 000 bytes a second
        h.port.receive(noise(50'000, random));
        h.clock.advance(100);
        largest = std::max<int>(largest, h.link().BufPocet);
    }
    EXPECT_EQ(largest, LinkState::BufSize);
    ASSERT_NE(h.status(), h.label() + " In connection ") << "a poll went unanswered";

    const std::int64_t quiet = h.clock.now();
    ASSERT_TRUE(h.runUntil([&] { return h.status() == h.label() + " In connection "; }, 5200))
        << h.status() << ", buffer " << h.link().BufPocet;
    EXPECT_LE(h.clock.now() - quiet, 5200);
    EXPECT_EQ(h.link().StavPr, 1);
}

// Noise that overflowed the buffer after a data frame was complete, before
// the tick that checks it: the buffer was emptied, the check then passed on
// the zeros, and an empty file was saved and told saved.
TEST(LinkFindings, NoiseAfterACompleteFrameLeavesTheProgramToBeSavedWhole) {
    LinkHarness h(1'000'000);
    h.connect();
    h.app.click(Command::cmbR74PC);
    ASSERT_TRUE(h.runUntil([&] { return h.link().StavPr == 7; }, 5000));
    std::minstd_rand random(74);
    h.port.receive(noise(30'000, random));
    ASSERT_TRUE(h.runUntil([&] { return h.form().cmbUlozit.visible; }, 2000)) << h.status();
    expectSavedWhole(h);
}

} // namespace
} // namespace zorva
