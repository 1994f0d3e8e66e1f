// Saving a received program and the configuration where saving cannot work:
// a full file system, a read-only one, a folder that does not exist, and a
// process killed in the middle of a save. Each case shows that the old file is
// as it was (or the new one complete) and that the operator is never told
// "saved" when the save failed. The file systems are small tmpfs mounts of
// our own, so those cases need root; elsewhere they are skipped with the
// reason.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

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

// Runs that save a backup of the same name at the same moment, over and over:
// every backup keeps a name of its own, whole.
TEST(SaveNewFile, RunsAtOnceNeverReplaceEachOthersFiles) {
    TempDir dir;
    constexpr int Runs = 4;
    constexpr int Saves = 25;
    // Each backup names itself in its first line.
    const auto content = [](int run, int save) {
        return std::to_string(run) + "/" + std::to_string(save) + "\n" + std::string(4096, 'x');
    };
    std::vector<pid_t> children;
    for (int run = 0; run < Runs; ++run) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int save = 0; save < Saves; ++save) {
                try {
                    writeNewFile(dir / "P.R74", content(run, save));
                } catch (const Error&) {
                    ::_exit(2);
                }
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
    std::size_t whole = 0;
    std::set<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string bytes = readFile(entry.path()).value_or("");
        const std::string name = bytes.substr(0, bytes.find('\n'));
        whole += bytes == content(std::stoi(name), std::stoi(name.substr(name.find('/') + 1)));
        kept.insert(name);
    }
    EXPECT_EQ(kept.size(), std::size_t{Runs * Saves}) << "backups lost to another run's";
    EXPECT_EQ(whole, kept.size());
}

// A file bind-mounted over the target cannot be renamed over; it is written
// in place, as a plain save writes it, and the file under the mount is not
// touched.
TEST(SaveOverAMountPoint, IsWrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "bind-mounting a file needs root";
    TempDir dir;
    const fs::path target = dir / "prog.R74";
    const fs::path mounted = dir / "elsewhere.R74";
    writeFile(target, "under the mount");
    writeFile(mounted, "old content");
    if (::mount(mounted.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "mount --bind failed: " << std::strerror(errno);
    try {
        writeFileAtomically(target, "new");
    } catch (const Error& e) {
        ADD_FAILURE() << e.description();
    }
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(readFile(mounted), "new");
    ::umount2(target.c_str(), MNT_DETACH);
    EXPECT_EQ(readFile(target), "under the mount");
}

// A pipe put in the target's place between the look at it and the open: the
// save is refused at once, never left waiting for a reader. A child saves over
// and over while the target and a pipe beside it change places; an alarm ends
// a child that waits. The child names the target by a long way round, so that
// finding it takes a while and a swap often falls between look and open.
TEST(SaveOverAPipeSwappedIn, IsRefusedWithoutWaiting) {
    TempDir dir;
    const fs::path target = dir / "prog.R74";
    const fs::path pipe = dir / "pipe";
    fs::create_directory(dir / "x");
    fs::path longWay = dir.path();
    while (longWay.native().size() < 3000)
        longWay /= "x/..";
    writeFile(target, "old content");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);
        for (int save = 0; save < 500; ++save) {
            try {
                writeFileAtomically(longWay / "prog.R74", "new");
            } catch (const Error&) {
            }
        }
        ::_exit(0);
    }
    int status = 0;
    long swaps = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        // A save that replaced the pipe while it stood in the target's place
        // took it away: a new one.
        if (swaps % 64 == 0 && !fs::is_fifo(pipe) && !fs::is_fifo(target)) {
            ::unlink(pipe.c_str());
            ::mkfifo(pipe.c_str(), 0644);
        }
        swaps +=
            ::renameat2(AT_FDCWD, pipe.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM
                ? std::string("a save waited on the pipe")
                : "wait status " + std::to_string(status));
    std::cout << "[ info ] the target and the pipe changed places " << swaps << " times\n";
}

} // namespace
} // namespace zorva
