// Operators name folders and files in their own language: a path with Czech
// letters must save and load like any other. The shell hands paths to the
// program as UTF-8 text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files/ReadFile.h"
#include "files/SafeWrite.h"
#include "support/LinkHarness.h"

namespace zorva {
namespace {

using test::TempDir;

std::filesystem::path czech(const TempDir& dir) {
    const auto folder = dir.path() / std::filesystem::path(u8"Programy brusky č. 2");
    std::filesystem::create_directory(folder);
    return folder / std::filesystem::path(u8"Díl ř.R74");
}

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

TEST(FileNames, SavedAndReadBackUnderCzechNames) {
    TempDir dir;
    const auto path = czech(dir);
    writeFileAtomically(path, "program");
    EXPECT_EQ(readFileStart(path, 100), "program");
}

TEST(FileNames, FileChosenForSendingByItsUtf8Name) {
    TempDir dir;
    const auto path = czech(dir);
    const auto program = test::R74Model::sampleProgram(3);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(program.data()),
               static_cast<std::streamsize>(program.size()));

    test::LinkHarness h;
    h.connect();
    h.dialogs.files.push_back({utf8(path), {}});
    ASSERT_TRUE(h.runUntil([&] { return h.form().cmbPCR74.enabled; }, 6000));
    h.app.click(Command::cmbPCR74);
    // The file is opened at the next tick; a failure would be told in a box.
    h.runUntil([&] { return h.app.files().sendFileOpen() || !h.dialogs.boxes.empty(); }, 1000);
    EXPECT_EQ(h.boxTexts(), std::vector<std::string>{});
    EXPECT_TRUE(h.app.files().sendFileOpen());
}

} // namespace
} // namespace zorva
