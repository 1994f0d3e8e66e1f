// The vault's main paths on a real repository in a temporary folder, in the
// vault's own clock: storing, the history, revisions, releases, status and
// drift, compare, the diff driver's set-up and pushing.

#include <gtest/gtest.h>

#include <git2.h>

#include "vault/Program.h"
#include "vault/VaultError.h"
#include "vault/VaultJson.h"
#include "vault/VaultSupport.h"

namespace zorva::vault {
namespace {

namespace fs = std::filesystem;
using namespace test;
using namespace std::string_literals;

const MachineName Grinder("grinder3");
const MachineName Mill("mill-7");

// Mixing VaultFixture into the gtest fixture gives each test a fresh vault in a temporary folder
// and the clock "now", which tests advance to move the vault's time.
class VaultTest : public ::testing::Test, public VaultFixture {};

TEST_F(VaultTest, StoresChangedProgramsAndNothingForAnUnchangedOne) {
    const std::string first = program("SHAFT 12", 1);
    const Stored a = vault.store(Grinder, first, by(Action::Receive));
    EXPECT_TRUE(a.committed);
    EXPECT_EQ(a.version.action, "receive");
    EXPECT_EQ(a.version.sha256, sha256Hex(first));
    EXPECT_EQ(a.version.comment, "SHAFT 12");
    // A version's time is the fixture clock's value at the moment of the store.
    EXPECT_EQ(a.version.time, now);
    // Only a Backup action sets lastBackup, so a Receive leaves it unset.
    EXPECT_FALSE(vault.status(Grinder).lastBackup) << "a receive is not a backup";

    now += 3600;
    // The change argument 2 flips two image bytes. The quote and backslash in the reason are
    // checked later for escaping in JSON.
    const Stored b = vault.store(Grinder, program("SHAFT 12", 1, 2),
                                 by(Action::Backup, "nightly \"auto\" \\ run"));
    EXPECT_TRUE(b.committed);
    EXPECT_EQ(vault.status(Grinder).lastBackup, now);

    // An unchanged backup: no commit, not one byte more in the vault, and
    // still the time of the backup recorded.
    const auto before = footprint(dir);
    now += 86400;
    const Stored c = vault.store(Grinder, program("SHAFT 12", 1, 2), by(Action::Backup));
    EXPECT_FALSE(c.committed);
    EXPECT_EQ(c.version.id, b.version.id);
    EXPECT_EQ(footprint(dir), before);
    // Although nothing was committed, lastBackup moves to the new clock value, one day later.
    EXPECT_EQ(vault.status(Grinder).lastBackup, now);
    // Nor does any other action store an unchanged program again.
    EXPECT_FALSE(vault.store(Grinder, program("SHAFT 12", 1, 2), by(Action::Send)).committed);

    const auto log = vault.log(Grinder);
    ASSERT_EQ(log.size(), 2u);
    // The log lists the newest version first, so b comes before a.
    EXPECT_EQ(log[0].id, b.version.id);
    EXPECT_EQ(log[0].reason, "nightly \"auto\" \\ run");
    // In the JSON, the quote becomes \" and the backslash becomes \\.
    EXPECT_NE(toJson(log[0]).find(R"("reason":"nightly \"auto\" \\ run")"), std::string::npos)
        << toJson(log[0]);
    EXPECT_EQ(log[1].id, a.version.id);
    // The second argument caps the number of entries returned.
    EXPECT_EQ(vault.log(Grinder, 1).size(), 1u);
    EXPECT_EQ(vault.program(Grinder, log[1]), first);

    // A second machine has a history of its own.
    vault.store(Mill, program("MILL", 9), by(Action::Receive));
    EXPECT_EQ(vault.log(Mill).size(), 1u);
    ASSERT_EQ(vault.machines().size(), 2u);
    EXPECT_EQ(vault.machines()[0].str(), "grinder3");
}

TEST_F(VaultTest, RefusesProgramsNoWindowCouldHaveSavedAndRecordsNothing) {
    const std::pair<std::string, std::string> bad[] = {
        {"", "empty program"},
        {std::string(MaxProgramBytes + 1, 'x'), "at most 65551"},
    };
    for (const auto& [bytes, says] : bad) {
        const auto [number, why] =
            failure([&, b = bytes] { vault.store(Grinder, b, by(Action::Receive)); });
        EXPECT_EQ(number, BadInput);
        EXPECT_NE(why.find(says), std::string::npos) << why;
    }
    // A newline in the reason is refused before anything is written. The NotFound from log below
    // shows that grinder3 never got a history.
    const auto [number, why] = failure([&] {
        vault.store(Grinder, program("X", 1), {Action::Receive, "COM1", "anna", "pc1", "a\nb"});
    });
    EXPECT_EQ(number, BadInput);
    EXPECT_EQ(failure([&] { vault.log(Grinder); }).first, NotFound);
}

TEST_F(VaultTest, RevisionsNameOnlyVersionsOfTheirOwnMachine) {
    std::vector<std::string> ids; // oldest first
    for (int i = 0; i < 3; ++i)
        ids.push_back(vault.store(Grinder, program("G", i), by(Action::Receive)).version.id);
    const std::string other = vault.store(Mill, program("M", 7), by(Action::Receive)).version.id;
    // head~2 (ids[0]) becomes release 1 and head~1 (ids[1]) becomes release 2.
    vault.release(Grinder, "head~2", {"boss", "office", "first"});
    vault.release(Grinder, "head~1", {"boss", "office", "second"});

    // "released" means the highest release, 2, which is ids[1]; "released/1" gives ids[0]; a
    // 7-digit prefix and a full id both resolve.
    const std::pair<std::string, std::string> good[] = {
        {"head", ids[2]},     {"HEAD~1", ids[1]},     {"head~2", ids[0]},
        {"released", ids[1]}, {"released/1", ids[0]}, {ids[1].substr(0, 7), ids[1]},
        {ids[0], ids[0]},
    };
    for (const auto& [rev, id] : good)
        EXPECT_EQ(vault.version(Grinder, rev).id, id) << rev;
    EXPECT_EQ(vault.version(Grinder, "head~1").releases, std::vector<int>{2});

    // With three versions, head~2 is the oldest, so head~3 is out of range. Mill's id, full or
    // abbreviated, is NotFound for grinder3, while a ref name is refused at parsing as BadInput.
    const struct {
        std::string rev;
        int number;
        std::string says;
    } bad[] = {
        {"head~3", NotFound, "has only 3 versions"},
        {"released/3", NotFound, "no release 3"},
        {other, NotFound, "is not a version of grinder3"},
        {other.substr(0, 8), NotFound, "is not a version of grinder3"},
        {"0000000", NotFound, "no version 0000000"},
        {"machines/mill-7", BadInput, "is none of"},
    };
    for (const auto& c : bad) {
        const auto [number, why] = failure([&] { vault.version(Grinder, c.rev); });
        EXPECT_EQ(number, c.number) << c.rev;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        // Each NotFound description must contain the vault's folder.
        if (number == NotFound) {
            EXPECT_NE(why.find(dir.string()), std::string::npos) << why;
        }
    }
    // A blob's or a tree's id is no version either.
    git_repository* repo = nullptr;
    ASSERT_EQ(git_repository_open(&repo, dir.c_str()), 0);
    git_oid blob;
    // git_odb_hash only computes the blob id of the program bytes, without writing anything; that
    // id must not be taken for a version.
    git_odb_hash(&blob, program("G", 0).data(), program("G", 0).size(), GIT_OBJECT_BLOB);
    git_repository_free(repo);
    EXPECT_EQ(failure([&] { vault.version(Grinder, git_oid_tostr_s(&blob)); }).first, NotFound);
    EXPECT_EQ(failure([&] {
                  vault.version(Mill, "released");
              }).second.find("mill-7 has no release") != std::string::npos,
              true);
    // The program of a version is handed out only for its own machine.
    EXPECT_EQ(failure([&] { vault.program(Grinder, vault.version(Mill, "head")); }).first,
              NotFound);
}

TEST_F(VaultTest, StatusTellsHeadReleaseDriftAndTheAgeOfTheLastBackup) {
    const std::string approved = program("SHAFT 12", 1);
    vault.store(Grinder, approved, by(Action::Receive));
    // The first release of a machine is numbered 1 and takes the current clock time.
    const Release r1 = vault.release(Grinder, "head", {"boss", "office", "trial run passed"});
    EXPECT_EQ(r1.number, 1);
    MachineStatus s = vault.status(Grinder);
    EXPECT_FALSE(s.drift);
    ASSERT_TRUE(s.released);
    EXPECT_EQ(s.released->reason, "trial run passed");
    EXPECT_EQ(s.released->user, "boss");
    EXPECT_EQ(s.released->time, now);
    EXPECT_EQ(s.head.releases, std::vector<int>{1});

    // Somebody edits at the control; the nightly backup brings it in.
    now += 86400;
    vault.store(Grinder, program("SHAFT 12", 1, 1), by(Action::Backup));
    now += 7200;
    s = vault.status(Grinder);
    EXPECT_TRUE(s.drift);
    // The clock moved 7200 seconds after the backup, so now - lastBackup is 7200.
    EXPECT_EQ(s.now - *s.lastBackup, 7200);

    // The released program sent back: a new version, equal to the release.
    vault.store(Grinder, approved, by(Action::Send));
    EXPECT_FALSE(vault.status(Grinder).drift);
    EXPECT_EQ(vault.log(Grinder).size(), 3u);

    // Numbers go on from the highest, also past one someone else took.
    vault.store(Mill, program("MILL", 2), by(Action::Receive));
    EXPECT_FALSE(vault.status(Mill).drift) << "no release: nothing to drift from";
    // status() without a machine returns every machine, grinder3 first; mill-7 has no release.
    const auto all = vault.status();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].machine, "grinder3");
    EXPECT_FALSE(all[1].released);

    // In the JSON, lastBackupAgeSeconds carries the 7200, the machine without a release shows
    // "released":null, and its drift is false.
    const std::string json = statusJson(all);
    EXPECT_NE(json.find("\"drift\":false}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"lastBackupAgeSeconds\":7200"), std::string::npos) << json;
    EXPECT_NE(json.find("\"released\":null"), std::string::npos) << json;
}

TEST_F(VaultTest, ReleaseNumbersGoOnPastOnesTakenMeanwhile) {
    const std::string id = vault.store(Grinder, program("G", 1), by(Action::Receive)).version.id;
    // A tag another process made first, as a plain file.
    fs::create_directories(dir / "refs/tags/released/grinder3");
    // A loose tag file released/grinder3/4, written with no release call, makes the next release
    // number 5, one past the highest existing number.
    std::ofstream(dir / "refs/tags/released/grinder3/4") << id << "\n";
    EXPECT_EQ(vault.release(Grinder, "head", {"boss", "office", "next"}).number, 5);
    EXPECT_EQ(vault.status(Grinder).released->number, 5);
    // An empty release reason is refused as BadInput.
    const auto [number, why] = failure([&] {
        vault.release(Grinder, "head", {"boss", "office", ""});
    });
    EXPECT_EQ(number, BadInput);
}

TEST(Compare, CountsTheDifferingBytesAndShowsEachRange) {
    const std::string a = program("SHAFT 12", 1);
    std::string b = a;
    // Only the comment field changes here, and it is not counted. Then image offset 5 (program
    // byte 21) is flipped, and offsets 100 to 119 (20 bytes) are inverted, giving 21 differing
    // bytes in 2 ranges.
    b.replace(0, 8, "SHAFT 13");
    b[16 + 5] ^= 1;
    for (int i = 100; i < 120; ++i)
        b[16 + i] ^= 0xFF;
    const Comparison c = comparePrograms(a, b);
    EXPECT_EQ(c.commentA, "SHAFT 12");
    EXPECT_EQ(c.commentB, "SHAFT 13");
    EXPECT_EQ(c.differingBytes, 21u) << "the comment is not part of the image";
    ASSERT_EQ(c.ranges.size(), 2u);
    EXPECT_EQ(c.ranges[0].offset, 5u);
    EXPECT_EQ(c.ranges[0].length, 1u);
    EXPECT_EQ(c.ranges[0].a, hexBytes(a.substr(21, 1)));
    EXPECT_EQ(c.ranges[0].b, hexBytes(b.substr(21, 1)));
    EXPECT_EQ(c.ranges[1].offset, 100u);
    EXPECT_EQ(c.ranges[1].length, 20u);
    // Range offsets count from the start of the image, so the hex of side a starts at program byte
    // 116 = 16 + 100.
    EXPECT_EQ(c.ranges[1].a, hexBytes(a.substr(116, ShownBytes)));

    // A shorter image: its missing tail differs.
    const Comparison shorter = comparePrograms(a, a.substr(0, a.size() - 10));
    EXPECT_EQ(shorter.differingBytes, 10u);
    ASSERT_EQ(shorter.ranges.size(), 1u);
    EXPECT_EQ(shorter.ranges[0].offset, 21767u);
    EXPECT_EQ(shorter.ranges[0].b, "");
    EXPECT_EQ(comparePrograms(a, a).ranges.size(), 0u);
    EXPECT_EQ(comparePrograms("", "").differingBytes, 0u);
}

TEST_F(VaultTest, ComparesTwoVersionsByRevision) {
    vault.store(Grinder, program("SHAFT 12", 1), by(Action::Receive));
    // The change argument 3 flips image bytes 1000, 4000 and 7000, giving three ranges of one byte
    // each; the JSON's first range is at offset 1000.
    vault.store(Grinder, program("SHAFT 12", 1, 3), by(Action::Backup));
    const Comparison c = vault.compare(Grinder, "head~1", "head");
    EXPECT_EQ(c.differingBytes, 3u);
    EXPECT_EQ(c.ranges.size(), 3u);
    EXPECT_EQ(c.b.action, "backup");
    const std::string json = toJson(Grinder, c);
    EXPECT_NE(json.find("\"differingBytes\":3"), std::string::npos);
    EXPECT_NE(json.find("{\"offset\":1000,\"length\":1,"), std::string::npos) << json;
}

TEST(TextDump, ShowsTheCommentAndTheImageAsLinesOfSixteenBytes) {
    std::string p = "SHAFT 12\0\0\0\0\0\0\0\0"s.substr(0, 16);
    p += "ABCDEFGHIJKLMNOPQ\x01";
    // Trailing NULs are dropped from the comment. Each line shows an 8-digit hex offset and 16 hex
    // bytes; a non-printable byte appears as '.', and a short last line is padded so that its "|"
    // column lines up.
    EXPECT_EQ(textDump(p), "comment: SHAFT 12\n"
                           "image: 18 bytes\n"
                           "00000000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  "
                           "|ABCDEFGHIJKLMNOP|\n"
                           "00000010  51 01                                            |Q.|\n");
}

TEST_F(VaultTest, SetsUpTheDiffDriverForPlainGitOnce) {
    git_repository* r = nullptr;
    ASSERT_EQ(git_repository_open(&r, dir.c_str()), 0);
    // The vault is a bare repository, and its config maps the r74 diff driver to
    // Vault::TextconvCommand.
    EXPECT_TRUE(git_repository_is_bare(r));
    git_config* config = nullptr;
    git_repository_config_snapshot(&config, r);
    const char* textconv = nullptr;
    ASSERT_EQ(git_config_get_string(&textconv, config, "diff.r74.textconv"), 0);
    EXPECT_STREQ(textconv, Vault::TextconvCommand);
    git_config_free(config);
    git_repository_free(r);
    // Opened for writing again: the line stays one line.
    Vault again(dir, Vault::Mode::Write);
    // The first and last occurrence of the attributes line match, so reopening for writing did not
    // append it a second time.
    EXPECT_EQ(zorva::test::readBytes(dir / "info/attributes").find("program.R74 diff=r74\n"),
              zorva::test::readBytes(dir / "info/attributes").rfind("program.R74 diff=r74\n"));
}

TEST_F(VaultTest, PushesABranchAndItsReleasesToALocalRemote) {
    const fs::path remote = temp / "central.git";
    git_repository* bare = nullptr;
    ASSERT_EQ(git_repository_init(&bare, remote.c_str(), 1), 0);
    git_repository_free(bare);

    // No remote yet: a clear refusal, and the local version is there.
    vault.store(Grinder, program("G", 1), by(Action::Receive));
    // Pushing without an "origin" remote fails as PushFailed naming the vault folder, and the
    // local version stays.
    const auto [number, why] = failure([&] { vault.push(Grinder); });
    EXPECT_EQ(number, PushFailed);
    EXPECT_NE(why.find("no remote 'origin'"), std::string::npos) << why;
    EXPECT_NE(why.find(dir.string()), std::string::npos) << why;
    EXPECT_EQ(vault.log(Grinder).size(), 1u);

    git_repository* local = nullptr;
    ASSERT_EQ(git_repository_open(&local, dir.c_str()), 0);
    git_remote* origin = nullptr;
    // "origin" points at the local bare repository; "gone" points at a folder that does not exist.
    ASSERT_EQ(git_remote_create(&origin, local, "origin", remote.c_str()), 0);
    git_remote_free(origin);
    git_remote* broken = nullptr;
    ASSERT_EQ(git_remote_create(&broken, local, "gone", (temp / "no such folder").c_str()), 0);
    git_remote_free(broken);
    git_repository_free(local);

    // Release 1 is made and pushed along with the branch, so the central copy shows 3 versions and
    // release 1.
    vault.release(Grinder, "head", {"boss", "office", "ok"});
    vault.store(Grinder, program("G", 2), by(Action::Backup));
    vault.push(Grinder);
    vault.store(Grinder, program("G", 3), by(Action::Backup));
    vault.push(Grinder);

    // Opened with the default mode, the remote is read as a vault of its own.
    Vault central(remote);
    EXPECT_EQ(central.log(Grinder).size(), 3u);
    EXPECT_EQ(central.status(Grinder).released->number, 1);

    const auto [goneNumber, goneWhy] = failure([&] { vault.push(Grinder, "gone"); });
    EXPECT_EQ(goneNumber, PushFailed);
    EXPECT_NE(goneWhy.find("cannot push machines/grinder3 and its releases to gone"),
              std::string::npos)
        << goneWhy;
    // A remote name containing a space is refused as BadInput, not PushFailed.
    EXPECT_EQ(failure([&] { vault.push(Grinder, "bad name"); }).first, BadInput);

    // The remote's branch went its own way: refused, nothing lost here.
    {
        // A separate writer commits straight into the remote, so the two grinder3 branches
        // diverge.
        Vault other(remote, Vault::Mode::Write);
        other.store(Grinder, program("elsewhere", 4), by(Action::Receive));
    }
    vault.store(Grinder, program("G", 5), by(Action::Backup));
    const auto [refusedNumber, refusedWhy] = failure([&] { vault.push(Grinder); });
    EXPECT_EQ(refusedNumber, PushFailed);
    EXPECT_NE(refusedWhy.find("cannot push machines/grinder3"), std::string::npos) << refusedWhy;
    // The refused push leaves all four local versions (G1, G2, G3, G5) in place.
    EXPECT_EQ(vault.log(Grinder).size(), 4u);
}

} // namespace
} // namespace zorva::vault
