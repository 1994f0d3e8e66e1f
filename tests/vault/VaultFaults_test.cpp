// A damaged vault and a full disk: each gives an error that names the vault
// and what failed, never a crash, and the history stays as it was. (Faults
// that need several processes or kill -9 are in vault-processes.sh.)

#include <gtest/gtest.h>

#include <git2.h>

#include "support/SmallFs.h"
#include "vault/VaultError.h"
#include "vault/VaultSupport.h"

namespace zorva::vault {
namespace {

namespace fs = std::filesystem;
using namespace test;
using zorva::test::SmallFs;
using zorva::test::TempDir;

const MachineName Grinder("grinder3");

void expectFailure(const std::pair<int, std::string>& f, int number,
                   const std::vector<std::string>& says) {
    EXPECT_EQ(f.first, number) << f.second;
    for (const std::string& s : says)
        EXPECT_NE(f.second.find(s), std::string::npos) << f.second;
}

TEST(VaultDamage, NoRepositoryWhereTheVaultShouldBe) {
    TempDir temp;
    const fs::path files = temp / "files";
    fs::create_directories(files);
    zorva::test::writeBytes(files / "shaft.R74", "not a vault");
    zorva::test::writeBytes(temp / "plain-file", "x");
    const struct {
        fs::path dir;
        Vault::Mode mode;
        std::string says;
    } cases[] = {
        {temp / "missing", Vault::Mode::Read, "no vault there"},
        {files, Vault::Mode::Read, "not a git repository"},
        {files, Vault::Mode::Write, "not an empty folder to make one in"},
        {temp / "plain-file", Vault::Mode::Write, "not a git repository"},
    };
    for (const auto& c : cases) {
        expectFailure(failure([&] { Vault v(c.dir, c.mode); }), Failed, {c.dir.string(), c.says});
    }
    EXPECT_EQ(zorva::test::readBytes(files / "shaft.R74"), "not a vault");
    // A folder inside another repository is not taken for it.
    fs::create_directories(temp / "inside");
    { Vault outer(temp / "outer", Vault::Mode::Write); }
    fs::create_directories(temp / "outer" / "objects" / "sub");
    expectFailure(failure([&] { Vault v(temp / "outer" / "objects" / "sub"); }), Failed,
                  {"not a git repository"});
}

TEST(VaultDamage, ALockLeftByAnotherProgramIsReportedAndOursIsCleared) {
    VaultFixture f;
    const std::string first = program("G", 1);
    f.vault.store(Grinder, first, by(Action::Receive));
    const fs::path lock = f.dir / "refs/heads/machines/grinder3.lock";

    // A lock that some git command left: not ours to remove.
    zorva::test::writeBytes(lock, "");
    expectFailure(failure([&] { f.vault.store(Grinder, program("G", 2), by(Action::Backup)); }),
                  Failed, {f.dir.string(), "grinder3.lock exists"});
    ASSERT_EQ(f.vault.log(Grinder).size(), 1u);
    EXPECT_EQ(f.vault.program(Grinder, f.vault.version(Grinder, "head")), first);

    // The same lock, with the marker of a writer of ours killed while it
    // moved that ref: the next writer clears it and goes on.
    zorva::test::writeBytes(f.dir / "zorva/moving", "refs/heads/machines/grinder3\n");
    EXPECT_TRUE(f.vault.store(Grinder, program("G", 2), by(Action::Backup)).committed);
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_FALSE(fs::exists(f.dir / "zorva/moving"));

    // A marker naming anything but a ref of ours removes nothing.
    zorva::test::writeBytes(f.dir / "zorva/moving", "../../escape\n");
    zorva::test::writeBytes(f.temp / "escape.lock", "keep");
    f.vault.store(Grinder, program("G", 3), by(Action::Backup));
    EXPECT_TRUE(fs::exists(f.temp / "escape.lock"));
}

TEST(VaultDamage, ABranchInTheWayOfAMachinesIsAnErrorNotAHang) {
    VaultFixture f;
    const std::string id = f.vault.store(Grinder, program("G", 1), by(Action::Receive)).version.id;
    // Somebody's branch machines/mill/old: no branch machines/mill can be made.
    fs::create_directories(f.dir / "refs/heads/machines/mill");
    zorva::test::writeBytes(f.dir / "refs/heads/machines/mill/old", id + "\n");
    expectFailure(
        failure([&] { f.vault.store(MachineName("mill"), program("M", 1), by(Action::Receive)); }),
        Failed, {f.dir.string(), "refs/heads/machines/mill"});
    EXPECT_EQ(f.vault.machines().size(), 1u);
}

TEST(VaultDamage, ACorruptObjectIsAnErrorNamingTheVault) {
    VaultFixture f;
    f.vault.store(Grinder, program("G", 1), by(Action::Receive));
    const std::string head =
        f.vault.store(Grinder, program("G", 2), by(Action::Receive)).version.id;
    const fs::path object = f.dir / "objects" / head.substr(0, 2) / head.substr(2);
    ASSERT_TRUE(fs::exists(object));
    fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
    zorva::test::writeBytes(object, "garbage, not zlib");

    Vault reader(f.dir);
    const std::pair<std::string, std::function<void()>> attempts[] = {
        {"log", [&] { reader.log(Grinder); }},
        {"status", [&] { reader.status(Grinder); }},
        {"status of all", [&] { reader.status(); }},
        {"version", [&] { reader.version(Grinder, "head~1"); }},
        {"store",
         [&] {
             Vault writer(f.dir, Vault::Mode::Write);
             writer.store(Grinder, program("G", 3), by(Action::Backup));
         }},
    };
    for (const auto& [what, attempt] : attempts) {
        SCOPED_TRACE(what);
        expectFailure(failure(attempt), Failed, {f.dir.string(), head});
    }
}

TEST(VaultFullDisk, StoringFailsClearlyAndTheHistoryStays) {
    SmallFs small("512k");
    if (!small.mounted()) GTEST_SKIP() << small.why();
    const fs::path dir = small / "vault";
    Vault vault(dir, Vault::Mode::Write);
    const std::string first = program("G", 1);
    const std::string id = vault.store(Grinder, first, by(Action::Receive)).version.id;

    small.fill();
    // A program that does not compress: its object needs blocks there are none of.
    std::string other = program("G", 2);
    for (std::size_t i = 16; i < other.size(); ++i)
        other[i] = static_cast<char>((i * 2654435761u) >> 13);
    expectFailure(failure([&] { vault.store(Grinder, other, by(Action::Backup)); }), Failed,
                  {dir.string(), "cannot store a version of grinder3"});
    ASSERT_EQ(vault.log(Grinder).size(), 1u);
    EXPECT_EQ(vault.version(Grinder, "head").id, id);
    EXPECT_EQ(vault.program(Grinder, vault.version(Grinder, "head")), first);

    small.empty();
    EXPECT_TRUE(vault.store(Grinder, other, by(Action::Backup)).committed);
    EXPECT_EQ(vault.log(Grinder).size(), 2u);
}

// A writer is refused as it opens, before it has a program in hand to lose.
TEST(VaultFullDisk, AReadOnlyVaultStillReadsAndRefusesAWriterAtOnce) {
    SmallFs small;
    if (!small.mounted()) GTEST_SKIP() << small.why();
    const fs::path dir = small / "vault";
    {
        Vault vault(dir, Vault::Mode::Write);
        vault.store(Grinder, program("G", 1), by(Action::Receive));
    }
    ASSERT_TRUE(small.makeReadOnly());
    Vault reader(dir);
    EXPECT_EQ(reader.log(Grinder).size(), 1u);
    expectFailure(failure([&] { Vault writer(dir, Vault::Mode::Write); }), Failed,
                  {dir.string(), "writer.lock"});
}

} // namespace
} // namespace zorva::vault
