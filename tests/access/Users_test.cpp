// The users file and the secrets in it: names, roles and lines refused with
// what is wrong and where; passwords only as Argon2id hashes; changes made
// whole, under a lock, and never readable by other users.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "access/Secrets.h"
#include "access/Users.h"
#include "common/Error.h"
#include "support/Files.h"
#include "support/Harness.h"

namespace zorva::access {
namespace {

// The error's description when f raises one with that number, else "".
template <class F> std::string refusal(F f, int number = BadInput) {
    // refusal gives "" when f returns normally. An exception that is no Error passes through to
    // the test.
    try {
        f();
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), number) << e.description();
        return e.description();
    }
    return "";
}

// Hash is a fixed text in the Argon2id format. Tests use it to store users without hashing
// anything.
const std::string Hash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA";
// Sixty-four hex characters is the length that digest() returns, as the known digest below shows.
const std::string Digest(64, 'a');

// The same password hashed twice gives two different hashes, and neither contains the password.
// Near misses, damaged texts and a bcrypt-style string all fail to verify, and hashHasCost tells
// LeastCost from InteractiveCost.
TEST(Passwords, AreKeptAsSaltedArgon2idHashesThatOnlyTheRightPasswordMatches) {
    const std::string a = hashPassword("correct horse", LeastCost);
    const std::string b = hashPassword("correct horse", LeastCost);
    EXPECT_EQ(a.rfind("$argon2id$", 0), 0u) << a;
    EXPECT_NE(a, b) << "each hash has its own salt";
    EXPECT_EQ(a.find("correct"), std::string::npos);
    EXPECT_TRUE(verifyPassword(a, "correct horse"));
    EXPECT_TRUE(verifyPassword(b, "correct horse"));
    for (const std::string& wrong :
         std::vector<std::string>{"correct hors", "correct horse ", "", "Correct horse"})
        EXPECT_FALSE(verifyPassword(a, wrong)) << wrong;
    // A damaged or foreign hash matches nothing, and does not crash.
    for (const std::string& bad : std::vector<std::string>{
             std::string(), a.substr(0, a.size() - 3), std::string("x") + a,
             std::string("$2y$10$abcdefghijklmnopqrstuv"), std::string(300, '$')})
        EXPECT_FALSE(verifyPassword(bad, "correct horse")) << bad;
    // The service's cost is libsodium's interactive one.
    EXPECT_TRUE(hashHasCost(a, LeastCost));
    EXPECT_FALSE(hashHasCost(a, InteractiveCost));
}

// Each decoy is freshly made, has the cost it was asked for, and verifies neither an empty
// password nor a common one.
TEST(Passwords, TheDecoyForUnknownNamesIsAWellFormedHashOfTheSameCostThatNothingMatches) {
    const std::string decoy = decoyHash(LeastCost);
    EXPECT_TRUE(hashHasCost(decoy, LeastCost)) << decoy;
    EXPECT_TRUE(hashHasCost(decoyHash(InteractiveCost), InteractiveCost));
    EXPECT_NE(decoy, decoyHash(LeastCost));
    EXPECT_FALSE(verifyPassword(decoy, ""));
    EXPECT_FALSE(verifyPassword(decoy, "password"));
}

// Two hundred tokens are all distinct, each 43 characters of the URL-safe base64 alphabet.
// sameSecret is true only for equal texts, and texts of different lengths never count as the same.
TEST(Secrets, TokensAreRandomUrlSafeAndKeptOnlyAsDigests) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string t = randomToken();
        EXPECT_EQ(t.size(), 43u); // 32 bytes
        EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-_"),
                  std::string::npos)
            << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 200u);
    // BLAKE2b-256 of the empty text.
    EXPECT_EQ(digest(""), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
    EXPECT_NE(digest("a"), digest("b"));
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    EXPECT_FALSE(sameSecret("abc", "abcd"));
    EXPECT_FALSE(sameSecret("", "a"));
}

// A name is 1 to 64 characters. The first is a letter or digit, and the rest are ASCII letters,
// digits, dots, dashes or underscores, so a NUL byte, a newline, a space, a slash and "á" are all
// refused. isUserName must agree with checkUserName. A password must be 8 to 1024 characters.
TEST(UserNames, TakeLettersDigitsDotDashUnderscoreUpTo64StartingWithALetterOrDigit) {
    for (const std::string& good :
         std::vector<std::string>{"alice", "j.novak", "Op-3_night", "7", std::string(64, 'x')})
        EXPECT_EQ(refusal([&] { checkUserName(good); }), "") << good;
    const struct {
        std::string name, says;
    } bad[] = {
        {"", "empty"},
        {std::string(65, 'x'), "longer than 64"},
        {"../etc", "starts with"},
        {".hidden", "starts with"},
        {"-rf", "starts with"},
        {"a b", "only letters"},
        {"a/b", "only letters"},
        {"a<b>", "only letters"},
        {"novák", "only letters"},
        {std::string("a\0b", 3), "only letters"},
        {"a\n", "only letters"},
    };
    for (const auto& c : bad) {
        const std::string why = refusal([&] { checkUserName(c.name); });
        EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
        EXPECT_FALSE(isUserName(c.name));
    }
    EXPECT_NE(refusal([] { checkPassword("1234567"); }).find("at least 8"), std::string::npos);
    EXPECT_EQ(refusal([] { checkPassword("12345678"); }), "");
    EXPECT_NE(refusal([] { checkPassword(std::string(1025, 'p')); }).find("at most 1024"),
              std::string::npos);
}

// The text comes back sorted by name, whatever the order of adding, and parsing it and writing it
// again gives the same text. An empty digest finds no user, so users without a token cannot be
// matched by it.
TEST(UsersText, ReadsBackWhatItWritesAndRefusesABadLineNamingIt) {
    Users users;
    users.add({"zoe", Role::Viewer, Hash, ""});
    users.add({"adam", Role::Admin, Hash, Digest});
    users.add({"eva", Role::Engineer, Hash, ""});
    const Users back = Users::parse(users.text(), "here");
    ASSERT_EQ(back.all().size(), 3u);
    EXPECT_EQ(back.all()[0].name, "adam"); // kept by name
    EXPECT_EQ(back.find("adam")->role, Role::Admin);
    EXPECT_EQ(back.find("adam")->tokenDigest, Digest);
    EXPECT_EQ(back.find("zoe")->tokenDigest, "");
    EXPECT_EQ(back.findByToken(Digest)->name, "adam");
    EXPECT_EQ(back.findByToken(""), nullptr);
    EXPECT_EQ(back.text(), users.text());

    const std::string good = "alice operator " + Hash + " -";
    const struct {
        std::string text, says;
    } bad[] = {
        {good + "\n" + good, "line 2: the user alice is listed twice"},
        {"# comment\n\nalice operator " + Hash, "line 3: expected NAME ROLE"},
        {"alice boss " + Hash + " -", "line 1: the role is none of"},
        {"../x viewer " + Hash + " -", "line 1: bad user name"},
        {"alice viewer plaintext -", "line 1: the password hash is no Argon2id"},
        {"alice viewer $2y$10$abc -", "line 1: the password hash is no Argon2id"},
        {"alice viewer " + Hash + " 1234", "line 1: the token digest is bad"},
        {"alice viewer " + Hash + " - extra", "line 1: expected"},
    };
    for (const auto& c : bad) {
        const std::string why = refusal([&] { Users::parse(c.text, "the users file F"); });
        EXPECT_NE(why.find("the users file F, " + c.says), std::string::npos) << why;
    }
    // Blanks, tabs and Windows line ends are taken.
    EXPECT_EQ(Users::parse("  bob\tviewer  " + Hash + " -\r\n", "x").find("bob")->role,
              Role::Viewer);
}

// A refused change leaves the users as they were. A missing user gives NotFound, where a bad name
// or a duplicate gives BadInput.
TEST(UsersText, ChangesRefuseWhatCannotBeDoneAndChangeNothingThen) {
    Users users;
    users.add({"alice", Role::Operator, Hash, ""});
    EXPECT_NE(refusal([&] {
                  users.add({"alice", Role::Admin, Hash, ""});
              }).find("already"),
              std::string::npos);
    EXPECT_NE(refusal([&] {
                  users.add({"a b", Role::Admin, Hash, ""});
              }).find("only letters"),
              std::string::npos);
    EXPECT_NE(refusal([&] { users.remove("bob"); }, NotFound).find("no user bob"),
              std::string::npos);
    EXPECT_NE(refusal([&] { users.setRole("bob", Role::Admin); }, NotFound), "");
    EXPECT_EQ(users.all().size(), 1u);
    EXPECT_EQ(users.find("alice")->role, Role::Operator);
    users.setRole("alice", Role::Engineer);
    users.setTokenDigest("alice", Digest);
    EXPECT_EQ(users.findByToken(Digest)->role, Role::Engineer);
    users.remove("alice");
    EXPECT_TRUE(users.empty());
}

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// A missing file reads as no users. With a umask of 0, a new file would get all the permission
// bits its creator asks for, yet it still comes out 0600, and writing it changes the stamp.
TEST(UsersFile, NoFileIsNoUsersAndANewFileIsTheOwnersAlone) {
    test::TempDir dir;
    const UsersFile file(dir / "users");
    EXPECT_TRUE(file.read().empty());
    const std::string before = file.stamp();
    const mode_t mask = ::umask(0); // the widest umask: the file must still be private
    file.change([](Users& u) { u.add({"alice", Role::Admin, Hash, ""}); });
    ::umask(mask);
    EXPECT_EQ(modeOf(dir / "users"), 0600u);
    EXPECT_EQ(file.read().find("alice")->role, Role::Admin);
    EXPECT_NE(file.stamp(), before);

    // A mode the admin chose for the service's group stays.
    ::chmod((dir / "users").c_str(), 0640);
    file.change([](Users& u) { u.setRole("alice", Role::Viewer); });
    EXPECT_EQ(modeOf(dir / "users"), 0640u);
    EXPECT_EQ(file.read().find("alice")->role, Role::Viewer);
}

// Only the file's own folder is made, with mode 0700. When that folder's parent is missing as
// well, the change fails with "cannot make the folder". Under root, a new file goes to its
// folder's owner, uid 65534 here, with mode 0600, and it keeps that owner when rewritten.
TEST(UsersFile, ANewOneBelongsToItsFoldersOwnerAndAMissingFolderIsMade) {
    test::TempDir dir;
    const UsersFile deep(dir / "state/fleet/users");
    EXPECT_NE(refusal([&] { deep.change([](Users&) {}); }, Failed).find("cannot make the folder"),
              std::string::npos)
        << "only the folder itself is made";
    std::filesystem::create_directory(dir / "state");
    deep.change([](Users& u) { u.add({"adela", Role::Admin, Hash, ""}); });
    EXPECT_EQ(modeOf(dir / "state/fleet"), 0700u);
    EXPECT_EQ(deep.read().all().size(), 1u);
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
    // Root adds the first user for a service whose folder is nobody's.
    std::filesystem::create_directory(dir / "service");
    ASSERT_EQ(::chown((dir / "service").c_str(), 65534, 65534), 0);
    const UsersFile file(dir / "service/users");
    file.change([](Users& u) { u.add({"adela", Role::Admin, Hash, ""}); });
    struct stat st {};
    ASSERT_EQ(::stat((dir / "service/users").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    file.change([](Users& u) { u.setRole("adela", Role::Viewer); });
    ASSERT_EQ(::stat((dir / "service/users").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "and keeps it";
}

// A file readable by others is refused with Failed for reading and for changing, and the message
// gives the chmod that fixes it. An edit that raises leaves the bytes untouched, and a folder in
// place of the file is refused.
TEST(UsersFile, OneOpenToOtherUsersOrBrokenIsRefusedAndLeftAsItWas) {
    test::TempDir dir;
    const UsersFile file(dir / "users");
    file.change([](Users& u) { u.add({"alice", Role::Admin, Hash, ""}); });
    const std::string text = test::readBytes(dir / "users");

    ::chmod((dir / "users").c_str(), 0644);
    const std::string why = refusal([&] { file.read(); }, Failed);
    EXPECT_NE(why.find("is open to other users (mode 0644); chmod o= "), std::string::npos) << why;
    EXPECT_NE(refusal([&] { file.change([](Users&) {}); }, Failed), "");
    ::chmod((dir / "users").c_str(), 0600);

    // An edit that raises writes nothing.
    EXPECT_NE(refusal([&] {
                  file.change([](Users& u) { u.add({"alice", Role::Viewer, Hash, ""}); });
              }),
              "");
    EXPECT_EQ(test::readBytes(dir / "users"), text);

    test::writeBytes(dir / "users", text + "bob viewer nohash -\n");
    EXPECT_NE(refusal([&] { file.read(); }).find(", line 4: the password hash"), std::string::npos);
    EXPECT_NE(refusal([&] { UsersFile(dir.path()).read(); }, Failed).find("no plain file"),
              std::string::npos);
}

// Four forked children each add ten distinct names, u0 to u9, u100 to u109 and so on. All 40 users
// end up in the file, so no change is lost to another child's change at the same moment.
TEST(UsersFile, ChangesFromSeveralProcessesAtOnceAllCount) {
    test::TempDir dir;
    const UsersFile file(dir / "users");
    constexpr int Processes = 4, Each = 10;
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            for (int i = 0; i < Each; ++i) {
                try {
                    // The name built a piece at a time, which GCC 12 in
                    // Release does not take for an overlapping copy.
                    std::string name = "u";
                    name += std::to_string(p * 100 + i);
                    // Each call reads, edits and writes the file under its lock, so a child's
                    // failed change is reported through the exit status.
                    file.change([&](Users& u) { u.add({name, Role::Viewer, Hash, ""}); });
                } catch (...) {
                    status = 1;
                }
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(file.read().all().size(), static_cast<std::size_t>(Processes * Each));
}

} // namespace
} // namespace zorva::access
