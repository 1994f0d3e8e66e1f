/*
 * Checks writeFileAtomically, writeNewFile, checkWritable, checkAppendable and readFileStart
 * against scratch folders. A replaced file keeps its mode, and symbolic links are followed and
 * left as links. Anything but a regular file is refused with PathFileAccess and left untouched,
 * and a failed write leaves the old content. Most tests end by counting the folder's entries,
 * which proves no temporary file or stray name was left behind.
 */
#include "files/SafeWrite.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include <fstream>
#include <iterator>

#include "common/Error.h"
#include "files/ReadFile.h"
#include "support/Files.h"
#include "support/Harness.h"

namespace zorva {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::entries;
using test::readBytes;
using test::writeBytes;

TEST(SafeWrite, ReplacesTheFileWholeAndKeepsItsMode) {
    TempDir dir;
    const auto path = dir / "Pokus.R74";
    writeBytes(path, std::string(500, 'x'));
#ifndef _WIN32 // Windows files have no mode beyond read-only
    // Mode 0640 differs from what a fresh file usually gets, so a replacement that lost the mode
    // would show here.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    writeFileAtomically(path, "new");
    EXPECT_EQ(readBytes(path), "new");
#ifndef _WIN32
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    // The single entry is Pokus.R74 itself.
    EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file is left behind";
}

// Checking for a save or an append writes nothing and leaves nothing behind,
// but the log it makes.
TEST(SafeWrite, ChecksWriteNothing) {
    TempDir dir;
    writeBytes(dir / "old.R74", "old");
    checkWritable(dir / "old.R74");
    checkWritable(dir / "new.R74");
    EXPECT_EQ(readBytes(dir / "old.R74"), "old");
    EXPECT_EQ(entries(dir.path()), 1u);
    // checkAppendable leaves the log existing and empty. That makes the two entries counted below
    // old.R74 and log.jsonl, while new.R74 was never created.
    checkAppendable(dir / "log.jsonl");
    EXPECT_EQ(readBytes(dir / "log.jsonl"), "");
    // A missing parent folder, or a folder given as the file, fails the check with an Error.
    EXPECT_THROW(checkWritable(dir / "missing" / "new.R74"), Error);
    EXPECT_THROW(checkWritable(dir.path()), Error) << "a folder is no file";
    EXPECT_THROW(checkAppendable(dir / "missing" / "log.jsonl"), Error);
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(SafeWrite, SymbolicLinkIsFollowedAndStaysALink) {
#ifdef _WIN32
    GTEST_SKIP() << "making symbolic links takes a privilege on Windows";
#endif
    TempDir dir;
    TempDir elsewhere;
    const auto target = elsewhere / "program.R74";
    writeBytes(target, "old");
    // A relative link whose target is counted from the link's folder.
    fs::create_directory(dir / "sub");
    // The link's target is relative to sub, not to dir, so resolving it from the wrong folder
    // would miss the file.
    fs::create_symlink(fs::relative(target, dir / "sub"), dir / "sub" / "link.R74");
    // And a link to that link.
    fs::create_symlink("sub/link.R74", dir / "chain.R74");

    // The write goes through chain.R74, then sub/link.R74, to reach target.
    writeFileAtomically(dir / "chain.R74", "new");

    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "chain.R74")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "sub" / "link.R74")));
    EXPECT_EQ(readBytes(target), "new");
    // One entry in each folder: target beside its temporary file's place, and link.R74 in sub.
    EXPECT_EQ(entries(elsewhere.path()), 1u) << "the temporary file lived beside the target";
    EXPECT_EQ(entries(dir / "sub"), 1u);
}

TEST(SafeWrite, LinkToAMissingFileCreatesThatFile) {
#ifdef _WIN32
    GTEST_SKIP() << "making symbolic links takes a privilege on Windows";
#endif
    TempDir dir;
    // A dangling link, whose target does not exist yet.
    fs::create_symlink("made.R74", dir / "link.R74");
    writeFileAtomically(dir / "link.R74", "new");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.R74")));
    EXPECT_EQ(readBytes(dir / "made.R74"), "new");
}

TEST(SafeWrite, AnythingButARegularFileIsRefusedUntouched) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    writeBytes(dir / "folder" / "inside", "kept");
    std::vector<std::string> names = {"folder"};
#ifndef _WIN32 // pipes, links and devices as POSIX has them
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    fs::create_symlink("pipe", dir / "link-to-pipe");
    // A copy of /dev/full, where the system lets us make one.
    const bool device = ::mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    // The link to the pipe is refused too, because following it leads to a pipe.
    names.insert(names.end(), {"pipe", "link-to-pipe"});
    if (device) names.push_back("full");
#endif
    for (const auto& name : names) {
        try {
            writeFileAtomically(dir / name, "new");
            ADD_FAILURE() << name << " was written";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::PathFileAccess) << name;
            // The error's description names the refused path.
            EXPECT_NE(e.description().find((dir / name).string()), std::string::npos)
                << e.description();
        }
    }
    EXPECT_EQ(readBytes(dir / "folder" / "inside"), "kept");
#ifndef _WIN32
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link-to-pipe")));
    if (device) {
        EXPECT_TRUE(fs::is_character_file(dir / "full"));
    }
#endif
    // One entry per refused name: 4 on POSIX with the device, 3 without it, and 1 on Windows.
    EXPECT_EQ(entries(dir.path()), names.size()) << "nothing was created";
}

TEST(SafeWrite, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const auto path = dir / "Pokus.R74";
    writeBytes(path, "old content");
    {
        // Scoped, so whatever makes the save fail is undone before the file is read back.
        test::SaveWillFail full(path);
        EXPECT_THROW(writeFileAtomically(path, std::string(100, 'n')), Error);
    }
    EXPECT_EQ(readBytes(path), "old content");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(SafeWrite, NewFileTakesTheFirstFreeNameAndReplacesNothing) {
    TempDir dir;
    writeBytes(dir / "P.R74", "first");
    writeBytes(dir / "P_2.R74", "second");
    std::size_t files = 2;
#ifndef _WIN32
    // A link to nothing is a name taken all the same.
    fs::create_symlink("nowhere", dir / "P_3.R74");
    ++files;
#endif
    const fs::path taken = writeNewFile(dir / "P.R74", "new");
    // P.R74, P_2.R74 and P_3.R74 are taken on POSIX, so the free name is P_4.R74. On Windows
    // P_3.R74 is still free.
    EXPECT_EQ(taken, dir / (files == 3 ? "P_4.R74" : "P_3.R74"));
    EXPECT_EQ(readBytes(taken), "new");
    EXPECT_EQ(readBytes(dir / "P.R74"), "first");
    EXPECT_EQ(readBytes(dir / "P_2.R74"), "second");
    EXPECT_EQ(entries(dir.path()), files + 1) << "no temporary file is left behind";
    // A free name is used as given, with no suffix, and empty content is written.
    EXPECT_EQ(writeNewFile(dir / "Q.R74", ""), dir / "Q.R74");
    EXPECT_THROW(writeNewFile(dir / "missing" / "P.R74", "x"), Error);
}

TEST(ReadFile, OnlyRegularFilesAreRead) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    std::vector<std::string> names = {"folder"};
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    names.push_back("pipe");
#endif
    // A pipe without a writer would block for ever: it must be refused at once.
    for (const auto& name : names) {
        try {
            // The pipe has no writer, so this must fail at once rather than wait.
            readFileStart(dir / name, 100);
            ADD_FAILURE() << name << " was read";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::PathFileAccess) << name;
        }
    }
    writeBytes(dir / "file", "abc");
    EXPECT_EQ(readFileStart(dir / "file", 100), "abc");
#ifndef _WIN32
    fs::create_symlink("file", dir / "link");
    // A link to a regular file is followed and read.
    EXPECT_EQ(readFileStart(dir / "link", 100), "abc");
#endif
}

} // namespace
} // namespace zorva
