// Saving a received program and the configuration where saving cannot work:
// a full file system, a read-only one, a folder that does not exist, and a
// process killed in the middle of a save. Each case shows that the old file is
// as it was (or the new one complete) and that the operator is never told
// "saved" when the save failed. The file systems are small tmpfs mounts of
// our own, so those cases need root; elsewhere they are skipped with the
// reason.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "config/ConfigFile.h"
#include "files/SafeWrite.h"
#include "support/LinkHarness.h"
#include "support/SmallFs.h"

namespace zorva {
namespace {

namespace fs = std::filesystem;
using test::LinkHarness;
using test::SmallFs;
using test::TempDir;

std::optional<std::string> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

bool anyBoxStartsWith(const std::vector<MessageBox>& boxes, std::size_t from,
                      const std::string& text) {
    for (std::size_t i = from; i < boxes.size(); ++i)
        if (boxes[i].text.rfind(text, 0) == 0) return true;
    return false;
}

enum class Place { FullFileSystem, ReadOnlyFileSystem, MissingFolder };

struct SaveCase {
    Place place;
    const char* name;
};

const SaveCase kCases[] = {
    {Place::FullFileSystem, "full file system"},
    {Place::ReadOnlyFileSystem, "read-only file system"},
    {Place::MissingFolder, "folder that does not exist"},
};

// Where a save must fail: the target (with an old file, where one can be),
// on a file system made full or read-only after the old file was written.
struct FailingPlace {
    SmallFs smallFs;
    TempDir plainDir;
    fs::path target;
    std::optional<std::string> old;

    FailingPlace(Place place, const std::string& name, const std::string& oldBytes) {
        if (place == Place::MissingFolder) {
            target = plainDir / "no-such-folder" / name;
            return;
        }
        if (!smallFs.mounted()) return;
        target = smallFs / name;
        writeFile(target, oldBytes);
        old = oldBytes;
        if (place == Place::FullFileSystem) smallFs.fill();
        if (place == Place::ReadOnlyFileSystem && !smallFs.makeReadOnly()) target.clear();
    }
    bool usable() const { return !target.empty(); }
    std::string why() const {
        return smallFs.why().empty() ? "remounting read-only failed" : smallFs.why();
    }
};

class SaveUnderFaults : public ::testing::TestWithParam<SaveCase> {};

// A received program, saved where it cannot be: the operator is warned, the
// old file stays as it was, and the program is kept to be saved elsewhere.
TEST_P(SaveUnderFaults, ProgramIsNeverToldSavedAndTheOldFileStays) {
    FailingPlace place(GetParam().place, "prog.R74", std::string(21793, 'o'));
    if (!place.usable()) GTEST_SKIP() << GetParam().name << ": " << place.why();

    LinkHarness h(1'000'000);
    h.connect();
    h.app.click(Command::cmbR74PC);
    ASSERT_TRUE(h.runUntil([&] { return h.form().cmbUlozit.visible; }, 5000));

    const std::size_t boxes = h.dialogs.boxes.size();
    h.dialogs.files.push_back({place.target.string(), {}});
    h.app.click(Command::cmbUlozit);
    EXPECT_FALSE(anyBoxStartsWith(h.dialogs.boxes, boxes, "Data saved into file "));
    ASSERT_GT(h.dialogs.boxes.size(), boxes);
    EXPECT_EQ(h.dialogs.boxes.back().text.rfind("File not saved!\r", 0), 0u)
        << h.dialogs.boxes.back().text;
    std::cout << "[ info ] " << GetParam().name << ": " << h.dialogs.boxes.back().text.substr(16)
              << "\n";
    EXPECT_EQ(readFile(place.target), place.old);

    // Nothing was lost: the same program saves whole somewhere else.
    TempDir elsewhere;
    const std::string good = (elsewhere / "prog.R74").string();
    h.dialogs.files.push_back({good, {}});
    h.app.click(Command::cmbUlozit);
    EXPECT_EQ(h.boxTexts().back(), "Data saved into file " + good);
    const std::string expected(h.r74.program.begin(), h.r74.program.end());
    EXPECT_TRUE(readFile(good) == expected);
}

// The configuration, saved from the menu where it cannot be.
TEST_P(SaveUnderFaults, ConfigurationIsNeverToldSavedAndTheOldFileStays) {
    const std::string oldBytes = ConfigFile::format(1, 2, "19200,e,7,1");
    FailingPlace place(GetParam().place, "ZORVAcfg.txt", oldBytes);
    if (!place.usable()) GTEST_SKIP() << GetParam().name << ": " << place.why();

    test::BasicHarness<ConfigFile> h(place.target);
    h.app.load();
    h.app.click(Command::mnuAng); // English, whatever start-up found
    h.app.click(Command::mnuNem); // and a value the old file does not hold
    const std::size_t boxes = h.dialogs.boxes.size();
    h.app.click(Command::mnuUlKonfig);
    EXPECT_FALSE(anyBoxStartsWith(h.dialogs.boxes, boxes, "Configuration saved into file "));
    ASSERT_EQ(h.dialogs.boxes.size(), boxes + 1);
    EXPECT_EQ(h.dialogs.boxes.back().text.rfind("File not saved!\r", 0), 0u)
        << h.dialogs.boxes.back().text;
    std::cout << "[ info ] " << GetParam().name << ": " << h.dialogs.boxes.back().text.substr(16)
              << "\n";
    EXPECT_EQ(readFile(place.target), place.old);
}

INSTANTIATE_TEST_SUITE_P(Places, SaveUnderFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             switch (info.param.place) {
                             case Place::FullFileSystem:
                                 return std::string("FullFileSystem");
                             case Place::ReadOnlyFileSystem:
                                 return std::string("ReadOnlyFileSystem");
                             case Place::MissingFolder:
                                 return std::string("MissingFolder");
                             }
                             return std::string();
                         });

// The same small file system with room: the save works there, so the failures
// above come from the file system and not from the test.
TEST(SaveOnSmallFileSystem, SavesWholeWhereThereIsRoom) {
    SmallFs small;
    if (!small.mounted()) GTEST_SKIP() << small.why();
    const fs::path target = small / "prog.R74";
    writeFile(target, std::string(21793, 'o'));
    const std::string bytes(21793, 'n');
    writeFileAtomically(target, bytes);
    EXPECT_EQ(readFile(target), bytes);
}

// A child saves a large file over and over and is killed with SIGKILL in the
// middle of a save: the file is always one of the two versions, whole.
TEST(SaveKilled, TheFileIsAlwaysTheOldOrTheNewVersionWhole) {
    TempDir dir;
    const fs::path target = dir / "big.R74";
    const std::size_t size = 4 << 20;
    const std::string versions[2] = {std::string(size, 'A'), std::string(size, 'B')};
    writeFileAtomically(target, versions[0]);

    int killedInSave = 0;
    for (int round = 0; round < 20; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            for (int i = 0;; ++i) {
                const char saving = 's';
                if (::write(progress[1], &saving, 1) != 1) ::_exit(1);
                try {
                    writeFileAtomically(target, versions[(i + round) % 2]);
                } catch (const Error&) {
                    ::_exit(2);
                }
            }
        }
        ::close(progress[1]);
        // Kill it at once after it has begun its first, second or third save.
        char c = 0;
        for (int seen = 0; seen < round % 3 + 1; ++seen)
            ASSERT_EQ(::read(progress[0], &c, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(progress[0]);
        killedInSave += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;

        const std::optional<std::string> now = readFile(target);
        ASSERT_TRUE(now.has_value()) << "round " << round;
        ASSERT_EQ(now->size(), size) << "round " << round;
        ASSERT_TRUE(*now == versions[0] || *now == versions[1]) << "round " << round;
    }
    EXPECT_EQ(killedInSave, 20);
    int others = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        others += entry.path() != target;
    std::cout << "[ info ] 20 saves killed; files left beside the target: " << others << "\n";
}

} // namespace
} // namespace zorva
