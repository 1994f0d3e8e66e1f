// Saving where permissions decide whether a plain save could write the file:
// a folder that takes no new file, a file that may not be written, another
// user's file. Root may write anything, so as root each of those saves runs in
// a child that has given up root for the user nobody, with the files made for
// that user beforehand; as any other user it runs as that user. Then what a
// save keeps of the file: the other names of a hard-linked file, and the
// owner of a file that root replaces.

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "common/Error.h"
#include "files/SafeWrite.h"
#include "support/Files.h"
#include "support/Harness.h"

namespace zorva {
namespace {

namespace fs = std::filesystem;
using test::entries;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

struct stat statOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

enum class Outcome : char { Saved = 'S', Failed = 'F', NotRun = 'N', Crashed = 'C' };

std::ostream& operator<<(std::ostream& out, Outcome outcome) {
    switch (outcome) {
    case Outcome::Saved:
        return out << "saved";
    case Outcome::Failed:
        return out << "failed";
    case Outcome::NotRun:
        return out << "not run";
    case Outcome::Crashed:
        return out << "crashed";
    }
    return out << "unknown";
}

struct SaveResult {
    Outcome outcome;
    std::string text; // the error's description, or why the save did not run
};

SaveResult attempt(const std::function<void()>& save) {
    try {
        save();
        return {Outcome::Saved, {}};
    } catch (const Error& e) {
        return {Outcome::Failed, e.description()};
    }
}

// The user the saves run as: ourselves, or nobody when we are root.
class OrdinaryUser {
  public:
    OrdinaryUser() : uid_(::geteuid()), gid_(::getegid()), dropsRoot_(uid_ == 0) {
        if (!dropsRoot_) return;
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) {
            why_ = "running as root, with no user nobody to save as";
            return;
        }
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
    }

    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    bool dropsRoot() const { return dropsRoot_; }

    // Runs save as this user. As root that is a child with no groups and
    // nobody's ids, which reports back through a pipe.
    SaveResult run(const std::function<void()>& save) const {
        if (!why_.empty()) return {Outcome::NotRun, why_};
        if (!dropsRoot_) return attempt(save);
        int report[2];
        if (::pipe(report) != 0) return {Outcome::NotRun, std::strerror(errno)};
        const pid_t child = ::fork();
        if (child < 0) return {Outcome::NotRun, std::strerror(errno)};
        if (child == 0) {
            ::close(report[0]);
            SaveResult result;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid_, gid_, gid_) != 0 ||
                ::setresuid(uid_, uid_, uid_) != 0) {
                result = {Outcome::NotRun,
                          std::string("cannot give up root: ") + std::strerror(errno)};
            } else {
                result = attempt(save);
            }
            const std::string bytes = static_cast<char>(result.outcome) + result.text;
            const bool sent = ::write(report[1], bytes.data(), bytes.size()) ==
                              static_cast<ssize_t>(bytes.size());
            ::_exit(sent ? 0 : 1);
        }
        ::close(report[1]);
        std::string bytes;
        char buffer[256];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0)
                bytes.append(buffer, static_cast<std::size_t>(n));
            else if (errno != EINTR)
                break;
        }
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (bytes.empty()) return {Outcome::Crashed, "wait status " + std::to_string(status)};
        return {static_cast<Outcome>(bytes[0]), bytes.substr(1)};
    }

  private:
    uid_t uid_;
    gid_t gid_;
    bool dropsRoot_;
    std::string why_;
};

// Who owns a file or folder of a case: the user who saves, or root.
enum class Owner { User, Root };

struct PermissionCase {
    const char* name;
    Owner folderOwner;
    mode_t folderMode;
    Owner fileOwner;
    Owner fileGroup;
    mode_t fileMode;
    bool saved; // saved over the file itself, else refused with the file untouched
};

const PermissionCase kPermissionCases[] = {
    {"FolderWithoutWritePermission", Owner::User, 0555, Owner::User, Owner::User, 0644, true},
    {"ReadOnlyFile", Owner::User, 0755, Owner::User, Owner::User, 0444, false},
    {"AnotherUsersFile", Owner::User, 0755, Owner::Root, Owner::Root, 0644, false},
    // A new file could not get that group (users give only groups of their
    // own) nor that owner, and in a shared, sticky folder could not even be
    // renamed over another user's file.
    {"GroupTheUserIsNotIn", Owner::User, 0755, Owner::User, Owner::Root, 0660, true},
    {"AnotherUsersFileInASharedFolder", Owner::Root, 01777, Owner::Root, Owner::Root, 0666, true},
};

// A folder and a file in it, owned and permitted as a case says, in a scratch
// folder that the user may enter.
struct PermissionPlace {
    TempDir scratch;
    fs::path folder = scratch / "folder";
    fs::path file = folder / "prog.R74";

    PermissionPlace(const PermissionCase& c, const OrdinaryUser& user) {
        fs::permissions(scratch.path(), fs::perms(0755));
        fs::create_directory(folder);
        writeBytes(file, "old content");
        const auto uid = [&](Owner o) { return o == Owner::User ? user.uid() : uid_t{0}; };
        const auto gid = [&](Owner o) { return o == Owner::User ? user.gid() : gid_t{0}; };
        if (user.dropsRoot()) {
            EXPECT_EQ(::chown(folder.c_str(), uid(c.folderOwner), gid(c.folderOwner)), 0);
            EXPECT_EQ(::chown(file.c_str(), uid(c.fileOwner), gid(c.fileGroup)), 0);
        }
        fs::permissions(file, fs::perms(c.fileMode));
        fs::permissions(folder, fs::perms(c.folderMode));
    }
    // So that an ordinary user can clear it away.
    ~PermissionPlace() {
        std::error_code ignored;
        fs::permissions(folder, fs::perms(0755), ignored);
    }
    PermissionPlace(const PermissionPlace&) = delete;
    PermissionPlace& operator=(const PermissionPlace&) = delete;
};

void PrintTo(const PermissionCase& c, std::ostream* out) {
    *out << c.name;
}

bool needsRoot(const PermissionCase& c) {
    return c.folderOwner == Owner::Root || c.fileOwner == Owner::Root || c.fileGroup == Owner::Root;
}

class SaveAsOrdinaryUser : public ::testing::TestWithParam<PermissionCase> {};

// A save goes wherever a plain save, opening the file for writing, would go,
// and nowhere else; either way the file stays the same file, with its owner,
// group and mode, and nothing is left beside it.
TEST_P(SaveAsOrdinaryUser, SavesExactlyWhereOpeningTheFileForWritingWould) {
    const PermissionCase& c = GetParam();
    const OrdinaryUser user;
    if (needsRoot(c) && !user.dropsRoot()) GTEST_SKIP() << "making root's files needs root";
    const PermissionPlace place(c, user);
    const struct stat before = statOf(place.file);

    const SaveResult result = user.run([&] { writeFileAtomically(place.file, "new"); });
    if (result.outcome == Outcome::NotRun) GTEST_SKIP() << result.text;

    if (c.saved) {
        EXPECT_EQ(result.outcome, Outcome::Saved) << result.text;
        EXPECT_EQ(readBytes(place.file), "new");
    } else {
        EXPECT_EQ(result.outcome, Outcome::Failed) << result.text;
        EXPECT_NE(result.text.find(place.file.string()), std::string::npos) << result.text;
        EXPECT_NE(result.text.find(std::generic_category().message(EACCES)), std::string::npos)
            << result.text;
        EXPECT_EQ(readBytes(place.file), "old content");
    }
    const struct stat after = statOf(place.file);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(entries(place.folder), 1u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Places, SaveAsOrdinaryUser, ::testing::ValuesIn(kPermissionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Written in place, the old content is gone at the first byte: a write that
// fails there is an error that says so, never a save.
TEST(SaveInPlace, FailedWriteSaysTheOldContentIsLost) {
    const OrdinaryUser user;
    const PermissionPlace place(kPermissionCases[0], user); // a folder without write permission
    const SaveResult result = user.run([&] {
        test::SaveWillFail full(place.file);
        writeFileAtomically(place.file, std::string(100, 'n'));
    });
    if (result.outcome == Outcome::NotRun) GTEST_SKIP() << result.text;
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.text, "Cannot write " + place.file.string() +
                               " in place: " + std::generic_category().message(EFBIG) +
                               "; its old content is lost");
}

// Every name of a hard-linked file shows the saved bytes: it is written in
// place, not replaced under one name only.
TEST(SaveHardLinkedFile, EveryNameSharesTheSavedFile) {
    TempDir dir;
    writeBytes(dir / "prog.R74", "old content");
    fs::create_hard_link(dir / "prog.R74", dir / "copy.R74");
    const struct stat before = statOf(dir / "prog.R74");

    writeFileAtomically(dir / "prog.R74", "new");

    EXPECT_EQ(readBytes(dir / "prog.R74"), "new");
    EXPECT_EQ(readBytes(dir / "copy.R74"), "new");
    const struct stat after = statOf(dir / "copy.R74");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(entries(dir.path()), 2u);
}

// Root replaces another user's file whole, read-only or not, as a plain save
// by root would write it, and the file stays that user's.
TEST(SaveAsRoot, ReplacedFileKeepsItsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody to own the file";
    TempDir dir;
    const fs::path file = dir / "prog.R74";
    writeBytes(file, "old content");
    ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fs::permissions(file, fs::perms(0444));
    const struct stat before = statOf(file);

    writeFileAtomically(file, "new");

    EXPECT_EQ(readBytes(file), "new");
    const struct stat after = statOf(file);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced whole, not written in place";
    EXPECT_EQ(after.st_uid, nobody->pw_uid);
    EXPECT_EQ(after.st_gid, nobody->pw_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(entries(dir.path()), 1u);
}

// An access ACL in the form the kernel keeps it (system.posix_acl_access):
// the owner may read and write, user uid and the group may read, others
// nothing.
std::string aclReadableBy(uid_t uid) {
    std::string acl;
    const auto put = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const auto entry = [&put](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    };
    constexpr std::uint32_t none = 0xFFFFFFFF;
    put(2, 4);            // version
    entry(0x01, 6, none); // the owner
    entry(0x02, 4, uid);  // user uid
    entry(0x04, 4, none); // the group
    entry(0x10, 4, none); // the mask
    entry(0x20, 0, none); // others
    return acl;
}

std::optional<std::string> attribute(const fs::path& path, const std::string& name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
    if (n < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(n));
}

struct AttributeCase {
    const char* name;
    const char* attribute;
    bool asOrdinaryUser; // saved by the ordinary user, else by whoever runs the test
    bool replaced;       // replaced whole, else written in place
};

const AttributeCase kAttributeCases[] = {
    {"UsersOwnAttribute", "user.zorva.note", false, true},
    {"AccessControlList", "system.posix_acl_access", false, true},
    // A label that only an administrator may set: an ordinary user's new file
    // could not carry it.
    {"LabelOnlyAnAdministratorMaySet", "security.zorva", true, false},
};

void PrintTo(const AttributeCase& c, std::ostream* out) {
    *out << c.name;
}

class SaveWithAttributes : public ::testing::TestWithParam<AttributeCase> {};

// A save keeps the file's extended attributes: the replacement carries them,
// or, where it could not, the file is written in place.
TEST_P(SaveWithAttributes, KeepsThemReplacedOrInPlace) {
    const AttributeCase& c = GetParam();
    const OrdinaryUser user;
    if (c.asOrdinaryUser && !user.dropsRoot()) GTEST_SKIP() << "setting the label needs root";
    TempDir scratch;
    fs::permissions(scratch.path(), fs::perms(0755));
    const fs::path file = scratch / "prog.R74";
    writeBytes(file, "old content");
    if (c.asOrdinaryUser) {
        ASSERT_EQ(::chown(scratch.path().c_str(), user.uid(), user.gid()), 0);
        ASSERT_EQ(::chown(file.c_str(), user.uid(), user.gid()), 0);
    }
    const std::string value = std::string(c.attribute) == "system.posix_acl_access"
                                  ? aclReadableBy(user.uid() == 0 ? 65534 : user.uid())
                                  : std::string("kept");
    if (::setxattr(file.c_str(), c.attribute, value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "this file system takes no " << c.attribute << ": " << std::strerror(errno);
    const struct stat before = statOf(file);

    const auto save = [&] { writeFileAtomically(file, "new"); };
    const SaveResult result = c.asOrdinaryUser ? user.run(save) : attempt(save);
    if (result.outcome == Outcome::NotRun) GTEST_SKIP() << result.text;

    EXPECT_EQ(result.outcome, Outcome::Saved) << result.text;
    EXPECT_EQ(readBytes(file), "new");
    EXPECT_EQ(attribute(file, c.attribute), value);
    const struct stat after = statOf(file);
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(entries(scratch.path()), 1u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Attributes, SaveWithAttributes, ::testing::ValuesIn(kAttributeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder whose default ACL every new file gets: the replacement of a file
// without an ACL must not come with one.
TEST(SaveWithAttributes, AFolderDefaultIsNotAddedToTheFile) {
    TempDir dir;
    std::string defaults = aclReadableBy(65534);
    if (::setxattr(dir.path().c_str(), "system.posix_acl_default", defaults.data(), defaults.size(),
                   0) != 0)
        GTEST_SKIP() << "this file system takes no ACLs: " << std::strerror(errno);
    const fs::path file = dir / "prog.R74";
    writeBytes(file, "old content");
    ::removexattr(file.c_str(), "system.posix_acl_access");
    ASSERT_FALSE(attribute(file, "system.posix_acl_access"));
    const struct stat before = statOf(file);

    writeFileAtomically(file, "new");

    EXPECT_EQ(readBytes(file), "new");
    EXPECT_FALSE(attribute(file, "system.posix_acl_access"));
    EXPECT_EQ(statOf(file).st_mode, before.st_mode);
}

} // namespace
} // namespace zorva
