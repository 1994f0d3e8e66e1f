// `zorva-fleet user`: each command against a users file, its output, its
// refusals and exit statuses, and that a refused command changes nothing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "access/UserCommand.h"
#include "common/Error.h"
#include "support/Files.h"
#include "support/Harness.h"

namespace zorva::access {
namespace {

// Outcome holds the command's exit status and the text it wrote to standard output and to standard
// error.
struct Outcome {
    int status;
    std::string out, err;
};

// Each test gets a fresh temporary folder. The users file in it does not exist until a command
// writes it.
class UserCommand : public ::testing::Test {
  protected:
    test::TempDir dir;
    UsersFile file{dir / "users"};
    std::vector<std::string> passwords; // what standard input gives, in turn
    // asked counts the passwords handed out, so a test can check how often a command asked.
    int asked = 0;

    // run hands the command the reader lambda, both streams and LeastCost, so the hashing stays
    // quick. Once the test's passwords run out, the lambda raises a BadInput error, and the
    // command reports it on err.
    Outcome run(std::vector<std::string> args) {
        std::ostringstream out, err;
        const int status =
            runUserCommand(args, file,
                           {[&] {
                                if (asked >= static_cast<int>(passwords.size()))
                                    throw Error(BadInput, Source, "no password on standard input");
                                return passwords[asked++];
                            },
                            out, err, LeastCost});
        return {status, out.str(), err.str()};
    }
};

// The two adds use the two passwords in order. The list comes out one user per line with the role.
TEST_F(UserCommand, AddsListsChangesAndRemovesUsers) {
    passwords = {"first password", "second password"};
    EXPECT_EQ(run({"add", "adela", "--role", "admin"}).out, "added adela as admin\n");
    EXPECT_EQ(run({"add", "oscar", "--role", "operator"}).status, 0);
    EXPECT_EQ(run({"list"}).out, "adela admin\noscar operator\n");
    const Users users = file.read();
    EXPECT_TRUE(verifyPassword(users.find("adela")->passwordHash, "first password"));
    EXPECT_TRUE(verifyPassword(users.find("oscar")->passwordHash, "second password"));
    // Both passwords contain the word "password", so not finding it in the file's bytes shows that
    // neither is kept as plain text.
    EXPECT_EQ(test::readBytes(dir / "users").find("password"), std::string::npos);

    EXPECT_EQ(run({"role", "oscar", "engineer"}).out, "oscar is now engineer\n");
    passwords.push_back("third password");
    EXPECT_EQ(run({"password", "oscar"}).status, 0);
    EXPECT_TRUE(verifyPassword(file.read().find("oscar")->passwordHash, "third password"));

    const Outcome token = run({"token", "oscar"});
    ASSERT_EQ(token.status, 0);
    // The token is printed once with a trailing newline, which is dropped here. The file keeps
    // only its digest, and list marks the user with "token".
    const std::string t = token.out.substr(0, token.out.size() - 1);
    EXPECT_EQ(t.size(), 43u);
    EXPECT_EQ(file.read().findByToken(digest(t))->name, "oscar");
    EXPECT_EQ(test::readBytes(dir / "users").find(t), std::string::npos) << "kept as a digest";
    EXPECT_EQ(run({"list"}).out, "adela admin\noscar engineer token\n");
    EXPECT_EQ(run({"token", "oscar", "--revoke"}).status, 0);
    EXPECT_EQ(file.read().findByToken(digest(t)), nullptr);

    EXPECT_EQ(run({"remove", "oscar"}).out, "removed oscar\n");
    EXPECT_EQ(run({"list"}).out, "adela admin\n");
}

// Each row must fail with status 1, a message on err and nothing on out. Only the "short" row gets
// as far as asking for a password, so one password is used and the file's bytes stay as they were.
TEST_F(UserCommand, RefusesWhatItCannotDoAndChangesNothing) {
    passwords = {"good password"};
    ASSERT_EQ(run({"add", "adela", "--role", "admin"}).status, 0);
    const std::string before = test::readBytes(dir / "users");
    passwords = {"short", "another good one"};
    asked = 0;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } table[] = {
        {{}, 1, "say what to do"},
        {{"add", "bob"}, 1, "no user command"},
        {{"add", "bob", "--role", "boss"}, 1, "none of viewer, operator"},
        {{"add", "../x", "--role", "viewer"}, 1, "only letters"},
        {{"add", "adela", "--role", "viewer"}, 1, "there is a user adela already"},
        {{"add", "bob", "--role", "viewer"}, 1, "at least 8"}, // "short"
        {{"remove", "bob"}, 1, "there is no user bob"},
        {{"role", "bob", "admin"}, 1, "there is no user bob"},
        {{"password", "bob"}, 1, "there is no user bob"},
        {{"token", "bob"}, 1, "there is no user bob"},
        {{"token", "adela", "--forever"}, 1, "no user command"},
        {{"delete", "adela"}, 1, "no user command"},
    };
    for (const auto& row : table) {
        const Outcome r = run(row.args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(asked, 1) << "the password is asked for only when all else is right";
    EXPECT_EQ(test::readBytes(dir / "users"), before);

    passwords = {};
    asked = 0;
    // With no passwords left, the reader's own error is what the command reports.
    EXPECT_NE(run({"add", "bob", "--role", "viewer"}).err.find("no password on standard input"),
              std::string::npos);
    ::chmod((dir / "users").c_str(), 0604);
    const Outcome open = run({"list"});
    EXPECT_EQ(open.status, 4);
    EXPECT_NE(open.err.find("is open to other users"), std::string::npos);
}

} // namespace
} // namespace zorva::access
