// Faults the link fuzz target found, each kept with the smallest case that
// shows it.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/Hex.h"
#include "support/LinkHarness.h"

namespace zorva {
namespace {

using test::hex;
using test::LinkHarness;
using test::TempDir;

std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes that came after a data frame had passed its check (here a late ACK;
// the fuzzer found a second data frame) were saved as part of the program.
TEST(LinkFindings, BytesAfterAVerifiedFrameAreNotSavedWithTheProgram) {
    LinkHarness h(1'000'000);
    TempDir dir;
    h.connect();
    h.program.click(Command::cmbR74PC);
    ASSERT_TRUE(h.runUntil([&] { return h.form().cmbUlozit.visible; }, 5000));
    h.port.receive(hex("AA 06 00 00 FF 50"));
    h.clock.advance(300);
    ASSERT_EQ(h.link().BufPocet, 21806);
    ASSERT_TRUE(h.form().cmbUlozit.visible);

    const std::string path = (dir / "saved.R74").string();
    h.dialogs.files.push_back({path, {}});
    h.program.click(Command::cmbUlozit);
    EXPECT_EQ(h.boxTexts().back(), "Data saved into file " + path);
    const std::vector<std::uint8_t> saved = readFile(path);
    EXPECT_EQ(saved.size(), 21793u);
    EXPECT_TRUE(saved == h.r74.program);
}

} // namespace
} // namespace zorva
