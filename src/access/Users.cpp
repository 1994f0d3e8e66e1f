/*
 * Keeps the service's users in a vector sorted by name, reads and writes them as a text file of
 * one line per user, and checks names, passwords, hashes and token digests. UsersFile::read stats
 * the file, refuses one that is not a plain file or that others may access, and parses it with
 * Users::parse. UsersFile::change takes an flock on a sibling .lock file, reads, lets the caller
 * edit the Users in memory, and writes the whole text back with writeFileAtomically. Users::add
 * keeps the sort order that find's binary search needs.
 */
#include "access/Users.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Error.h"
#include "files/ReadFile.h"
#include "files/SafeWrite.h"
#include "files/Utf8Path.h"

namespace zorva::access {

namespace {

// Every failure here raises Error with the access source, so callers tell failures apart by number
// alone.
[[noreturn]] void fail(int number, const std::string& what) {
    throw Error(number, Source, what);
}

// Plain ASCII ranges only, so any byte outside them, including every byte of a multibyte UTF-8
// character, is refused.
bool nameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// A libsodium Argon2id string: printable ASCII without blanks.
bool isHashText(std::string_view text) {
    // rfind at position 0 tests only for the prefix. The limit of 255 bytes and the range from '!'
    // to '~' keep a hash free of blanks, which would split the file's fields.
    return text.rfind("$argon2id$", 0) == 0 && text.size() < 256 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

// Exactly 64 lowercase hex digits; the same digest in uppercase is refused.
bool isDigestText(std::string_view text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Splits on runs of spaces and tabs, so leading, trailing and repeated blanks give no empty
// fields: "  a\t b " gives {"a", "b"}. The views point into line's text.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        if (end > i) out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

// 1 MiB. read asks for one byte more, so a file over the limit can be told from one of exactly
// this size.
constexpr std::size_t LargestFile = 1 << 20;

std::string systemError(int e) {
    return std::strerror(e);
}

// The users file's lock: an flock on NAME.lock beside it, which the system
// drops when its holder dies. (The file itself is replaced by each write,
// so a lock on it would not hold.)
class FileLock {
  public:
    // The lock file is created when missing, with mode 0600. flock is retried after a signal
    // interrupts it; on any other failure the descriptor is closed before raising, since a
    // throwing constructor runs no destructor.
    explicit FileLock(const std::filesystem::path& file) {
        const std::filesystem::path lock = file.string() + ".lock";
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) fail(Failed, "cannot lock " + utf8(lock) + ": " + systemError(errno));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd_);
            fail(Failed, "cannot lock " + utf8(lock) + ": " + systemError(e));
        }
    }
    // Closing the descriptor releases the flock; copying is deleted so that two objects cannot
    // close the same descriptor.
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

} // namespace

// Besides the allowed characters, the first one may not be '.', '-' or '_': "a.b" passes, while
// "-x" and ".." are refused.
bool isUserName(std::string_view name) {
    return !name.empty() && name.size() <= MaxUserName && name[0] != '.' && name[0] != '-' &&
           name[0] != '_' && std::all_of(name.begin(), name.end(), nameCharacter);
}

// Tests run in this order, so the message names the first problem found: empty, then too long,
// then bad characters.
void checkUserName(std::string_view name) {
    if (name.empty()) fail(BadInput, "a user's name is empty");
    if (name.size() > MaxUserName)
        fail(BadInput, "a user's name is longer than " + std::to_string(MaxUserName) + " bytes");
    if (!isUserName(name))
        fail(BadInput, "a user's name holds only letters (A to Z), digits, '.', '-' and '_', "
                       "and starts with a letter or a digit");
}

// Counts bytes, not characters, so 8 two-byte characters (16 bytes) pass the lower bound.
void checkPassword(std::string_view password) {
    if (password.size() < MinPassword)
        fail(BadInput, "a password needs at least " + std::to_string(MinPassword) + " characters");
    if (password.size() > MaxPassword)
        fail(BadInput, "a password is at most " + std::to_string(MaxPassword) + " bytes");
}

Users Users::parse(std::string_view text, const std::string& where) {
    Users users;
    std::size_t number = 0;
    while (!text.empty()) {
        // Line numbers, for messages, count blank and comment lines too, so they match an
        // editor's.
        ++number;
        // On a last line without a newline, find gives npos, and min turns it into the text's end.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // Drops the line and its newline; min keeps remove_prefix within bounds when there is no
        // newline.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto f = fields(line);
        // A line is a comment only when its first field starts with '#'. f[0] is never empty,
        // since fields drops empty ones.
        if (f.empty() || f[0][0] == '#') continue;
        const std::string at = where + ", line " + std::to_string(number) + ": ";
        if (f.size() != 4)
            fail(BadInput, at + "expected NAME ROLE PASSWORD-HASH TOKEN-DIGEST (or -)");
        if (!isUserName(f[0])) fail(BadInput, at + "bad user name");
        const auto role = parseRole(f[1]);
        if (!role) fail(BadInput, at + "the role is none of viewer, operator, engineer, admin");
        if (!isHashText(f[2])) fail(BadInput, at + "the password hash is no Argon2id hash");
        if (f[3] != "-" && !isDigestText(f[3])) fail(BadInput, at + "the token digest is bad");
        // Checked here so the message gives the line; add would refuse the duplicate too, but
        // without the line.
        if (users.find(f[0]))
            fail(BadInput, at + "the user " + std::string(f[0]) + " is listed twice");
        users.add(
            {std::string(f[0]), *role, std::string(f[2]), f[3] == "-" ? "" : std::string(f[3])});
    }
    return users;
}

// Users come out in sorted order, and an empty digest is written as "-", so parse of this text
// gives back the same users.
std::string Users::text() const {
    std::string out = "# zorva-fleet's users: NAME ROLE PASSWORD-HASH TOKEN-DIGEST (- for none).\n"
                      "# Change it with `zorva-fleet user`.\n";
    for (const User& u : users_) {
        out += u.name + ' ' + std::string(roleName(u.role)) + ' ' + u.passwordHash + ' ' +
               (u.tokenDigest.empty() ? "-" : u.tokenDigest) + '\n';
    }
    return out;
}

const User* Users::find(std::string_view name) const {
    // Binary search by name, correct only because add inserts every user in order.
    const auto it = std::lower_bound(users_.begin(), users_.end(), name,
                                     [](const User& u, std::string_view n) { return u.name < n; });
    return it != users_.end() && it->name == name ? &*it : nullptr;
}

const User* Users::findByToken(std::string_view tokenDigest) const {
    // Without this test, an empty digest would match the first user who has no token.
    if (tokenDigest.empty()) return nullptr;
    for (const User& u : users_)
        if (u.tokenDigest == tokenDigest) return &u;
    return nullptr;
}

User& Users::get(std::string_view name) {
    // This method runs on a non-const Users, so the element the const pointer names is itself
    // modifiable.
    if (const User* u = find(name)) return const_cast<User&>(*u);
    fail(NotFound, "there is no user " + std::string(name));
}

// The name and duplicate checks come before the insert, so a refused add leaves users_ unchanged;
// lower_bound finds the slot that keeps the order.
void Users::add(const User& user) {
    checkUserName(user.name);
    if (find(user.name)) fail(BadInput, "there is a user " + user.name + " already");
    const auto at =
        std::lower_bound(users_.begin(), users_.end(), user.name,
                         [](const User& u, const std::string& n) { return u.name < n; });
    users_.insert(at, user);
}

void Users::remove(std::string_view name) {
    const User& u = get(name);
    // Turns the reference back into an index by its distance from data().
    users_.erase(users_.begin() + (&u - users_.data()));
}

void Users::setRole(std::string_view name, Role role) {
    get(name).role = role;
}

void Users::setPasswordHash(std::string_view name, std::string hash) {
    get(name).passwordHash = std::move(hash);
}

void Users::setTokenDigest(std::string_view name, std::string tokenDigest) {
    get(name).tokenDigest = std::move(tokenDigest);
}

Users UsersFile::read() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        // A missing file reads as no users, so the first change starts from an empty list.
        if (errno == ENOENT) return {};
        fail(Failed, "cannot read the users file " + utf8(path_) + ": " + systemError(errno));
    }
    if (!S_ISREG(st.st_mode)) fail(Failed, "the users file " + utf8(path_) + " is no plain file");
    // Any permission bit for others refuses the file, while group bits pass: 0640 is read, and
    // 0644 fails with "mode 0644".
    if ((st.st_mode & 0007) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        fail(Failed, "the users file " + utf8(path_) + " is open to other users (mode " + mode +
                         "); chmod o= " + utf8(path_) + " and try again");
    }
    std::string text;
    try {
        // Reads at most one byte past the limit, so a huge file is never loaded whole.
        text = readFileStart(path_, LargestFile + 1);
    } catch (const Error& e) {
        fail(Failed, "cannot read the users file: " + e.description());
    }
    if (text.size() > LargestFile)
        fail(Failed, "the users file " + utf8(path_) + " is larger than 1 MiB");
    return Users::parse(text, "the users file " + utf8(path_));
}

void UsersFile::change(const std::function<void(Users&)>& edit) const {
    // The service's own folder may not be there before its first start.
    const std::filesystem::path folder = path_.parent_path().empty() ? "." : path_.parent_path();
    // Only the last folder is made, with mode 0700; an existing folder is left as it is.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail(Failed, "cannot make the folder " + utf8(folder) + ": " + systemError(errno));
    // The lock is held through read, edit and write. It is released when lock leaves scope, also
    // when read or edit raises, in which case the file is untouched.
    FileLock lock(path_);
    Users users = read();
    edit(users);
    // A new file is made first, readable by its owner alone, and given to
    // the folder's owner (the service's user, when root adds the first
    // user): the write then keeps that owner and mode.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // With O_EXCL, fd is valid only when this call created the file; an existing file is not
    // opened here.
    if (fd >= 0) {
        struct stat dir {};
        // Ownership changes only when running as root. If the folder cannot be stat'ed, the file
        // counts as given. errno is saved at once, before close can change it.
        const bool given = ::geteuid() != 0 || ::stat(folder.c_str(), &dir) != 0 ||
                           ::fchown(fd, dir.st_uid, dir.st_gid) == 0;
        const int why = errno;
        ::close(fd);
        // A file the service could not read would lock every user out.
        if (!given) {
            ::unlink(path_.c_str());
            fail(Failed, "cannot give the users file " + utf8(path_) +
                             " to its folder's owner: " + systemError(why));
        }
    }
    try {
        writeFileAtomically(path_, users.text());
    } catch (const Error& e) {
        fail(Failed, "cannot write the users file: " + e.description());
    }
}

std::string UsersFile::stamp() const {
    struct stat st {};
    // A missing file gives "none", so a file appearing or vanishing also changes the stamp.
    if (::stat(path_.c_str(), &st) != 0) return "none";
    return std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' +
           std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
}

} // namespace zorva::access
