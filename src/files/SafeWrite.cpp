#include "files/SafeWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "common/Error.h"
#include "files/Utf8Path.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>
#endif

namespace zorva {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& path, const std::string& what, int error) {
    std::string description = what + " " + utf8(path);
    if (error != 0) description += ": " + std::generic_category().message(error);
    throw Error(err::PathFileAccess, src::Program, description);
}

void checkName(const fs::path& path) {
    if (path.empty() || path.filename().empty()) {
        throw Error(err::BadFileName, src::Program, "Bad file name: \"" + utf8(path) + "\"");
    }
}

// A symbolic link is followed to the file it names (a relative target counts
// from the link's folder), so that the save replaces that file and the link
// stays a link.
fs::path followLinks(const fs::path& path) {
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) fail(path, "Cannot follow the link", ec.value());
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    fail(path, "Cannot follow the link", ELOOP);
}

// Only a regular file may be saved over: a rename over a device, a pipe or a
// socket would swap it for a plain file and call that a save, and writing
// into one is no save either.
void refuseSpecial(const fs::path& path, fs::file_type type) {
    if (type == fs::file_type::regular || type == fs::file_type::not_found ||
        type == fs::file_type::none)
        return;
    const char* kind = type == fs::file_type::directory   ? "a folder"
                       : type == fs::file_type::block     ? "a device"
                       : type == fs::file_type::character ? "a device"
                       : type == fs::file_type::fifo      ? "a pipe"
                       : type == fs::file_type::socket    ? "a socket"
                                                          : "not a regular file";
    throw Error(err::PathFileAccess, src::Program,
                "Cannot save to " + utf8(path) + ": it is " + kind + ", not a file");
}

void refuseSpecialFile(const fs::path& path, const fs::path& target) {
    std::error_code ec;
    refuseSpecial(path, fs::status(target, ec).type());
}

// NAME.ext, then NAME_2.ext, NAME_3.ext...: the names a new file may take.
fs::path numberedName(const fs::path& path, int n) {
    if (n == 1) return path;
    fs::path name = path.stem();
    name += "_";
    name += std::to_string(n);
    name += path.extension();
    return path.parent_path() / name;
}

// More names than anyone keeps beside each other.
constexpr int MaxNumberedNames = 10000;

#ifdef _WIN32
// A file that may not be opened for writing (read-only, or held open by a
// program that shares it with no writer) is refused, as a plain save would
// refuse it, rather than swapped for a new one.
void refuseUnwritable(const fs::path& path, const fs::path& target) {
    int fd = -1;
    if (::_wsopen_s(&fd, target.c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO, 0) != 0) {
        if (errno != ENOENT) fail(path, "Cannot write to", errno);
        return;
    }
    ::_close(fd);
}

// The bytes in a fresh file of our own beside target, on disk: its path.
fs::path writeTemporary(const fs::path& path, const fs::path& target, std::string_view bytes) {
    // Opened exclusively, wide so that Czech letters in the path survive.
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp =
            target.parent_path() / (L"." + target.filename().wstring() + L"." +
                                    std::to_wstring(::_getpid()) + L"-" + std::to_wstring(attempt));
        if (::_wsopen_s(&fd, temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW,
                        _S_IREAD | _S_IWRITE) != 0) {
            fd = -1;
            if (errno != EEXIST) break;
        }
    }
    if (fd < 0) fail(path, "Cannot create", errno);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const auto chunk =
            static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        const int n = ::_write(fd, bytes.data() + done, chunk);
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // On disk before the rename, as fsync does elsewhere.
    if (error == 0 && ::_commit(fd) != 0) error = errno;
    if (::_close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        fail(path, "Cannot write", error);
    }
    return temp;
}
#else
// A file descriptor that is closed on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands it over to be closed by the caller.
    int release() { return std::exchange(fd_, -1); }
    // Closes it now: 0, or why the close failed (a full disk may only show here).
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// A fresh file of our own beside the target, so that a rename stays within
// one file system and no file of the operator's is ever touched. It is
// removed again unless kept.
class Temporary {
  public:
    explicit Temporary(const fs::path& target)
        : name_(nameBeside(target)), fd_(::mkstemp(name_.data())), made_(bool(fd_)) {}
    ~Temporary() {
        if (made_ && !kept_) ::unlink(name_.c_str());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    explicit operator bool() const { return bool(fd_); }
    Descriptor& fd() { return fd_; }
    const char* name() const { return name_.c_str(); }
    // It has taken its place under another name.
    void keep() { kept_ = true; }

  private:
    // ".NAME.XXXXXX" beside the target, for mkstemp. (Built a piece at a time:
    // GCC 12 warns falsely about "." + a string.)
    static std::string nameBeside(const fs::path& target) {
        fs::path name = ".";
        name += target.filename();
        name += ".XXXXXX";
        return (target.parent_path() / name).string();
    }

    std::string name_;
    Descriptor fd_;
    bool made_;
    bool kept_ = false;
};

// 0 when every byte is written, else why not.
int writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Makes a rename survive a power cut: the folder's entry is on disk too. A
// file system that cannot sync folders has nothing more to offer, and the
// file is in place either way, so a failure here is no failed save.
void syncFolder(const fs::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// The mode the new file gets: that of the file it replaces, else what a new
// file would get.
mode_t modeFor(const struct stat* old) {
    if (old != nullptr) return old->st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Gives the temporary file, its bytes written, its mode and puts it on disk:
// 0, or why that failed.
int complete(Temporary& temp, mode_t mode) {
    int error = ::fchmod(temp.fd().get(), mode) == 0 ? 0 : errno;
    // A full disk may only show at fsync or close; both count.
    if (error == 0 && ::fsync(temp.fd().get()) != 0) error = errno;
    const int closeError = temp.fd().close();
    return error != 0 ? error : closeError;
}

// The replacement gets the old file's owner and group, which root may always
// give it and an ordinary user only for a group of their own. False when it
// cannot have them: the file is then written in place rather than handed to
// another owner.
bool takeOwnerOf(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return true;
    return ::fchown(fd, old.st_uid, old.st_gid) == 0;
}

// The names of a file's extended attributes; false when they cannot be read.
// A file system without them has none.
bool attributeNames(int fd, std::vector<std::string>& names) {
    names.clear();
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got < 0) return false;
    list.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find('\0', at);
        names.push_back(list.substr(at, end - at));
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return true;
}

// The replacement gets the old file's extended attributes, and only those:
// its ACLs, security labels and the user's own. False when one cannot be
// given (a label only an administrator may set): the file is then written in
// place rather than replaced without it.
bool takeAttributesOf(int fd, int old) {
    std::vector<std::string> names;
    std::vector<std::string> inherited;
    if (!attributeNames(old, names) || !attributeNames(fd, inherited)) return false;
    // What the new file got from its folder (a default ACL) and the old one lacks.
    for (const std::string& name : inherited) {
        if (std::find(names.begin(), names.end(), name) == names.end() &&
            ::fremovexattr(fd, name.c_str()) != 0)
            return false;
    }
    for (const std::string& name : names) {
        const ssize_t size = ::fgetxattr(old, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(old, name.c_str(), value.data(), value.size());
        if (got < 0 ||
            ::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
            return false;
    }
    return true;
}

// Writes the bytes over the file itself, as a plain save does: its owner,
// group, mode, attributes and other names stay, but its old content goes with
// the truncation, so a failure after it says that the old content is lost.
void rewriteInPlace(const fs::path& path, Descriptor& file, std::string_view bytes) {
    if (::ftruncate(file.get(), 0) != 0) fail(path, "Cannot write", errno);
    int error = writeAll(file.get(), bytes);
    if (error == 0 && ::fsync(file.get()) != 0) error = errno;
    const int closeError = file.close();
    if (error == 0) error = closeError;
    if (error != 0) {
        throw Error(err::PathFileAccess, src::Program,
                    "Cannot write " + utf8(path) + " in place: " +
                        std::generic_category().message(error) + "; its old content is lost");
    }
}

fs::file_type typeOf(mode_t mode) {
    if (S_ISREG(mode)) return fs::file_type::regular;
    if (S_ISDIR(mode)) return fs::file_type::directory;
    if (S_ISBLK(mode)) return fs::file_type::block;
    if (S_ISCHR(mode)) return fs::file_type::character;
    if (S_ISFIFO(mode)) return fs::file_type::fifo;
    if (S_ISSOCK(mode)) return fs::file_type::socket;
    return fs::file_type::unknown;
}

// The file to save over, opened for writing, or -1 when there is none.
// Opening it decides whether we may save over it, as it would for a plain
// save: a read-only file is refused, except to root, who may write it. The
// open does not wait: a pipe put in the file's place since it was looked at
// would keep it waiting for a reader. What was opened is checked instead.
int openToSaveOver(const fs::path& path, const fs::path& target) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        const int error = errno;
        // A pipe that nobody reads, which may have gone again since.
        if (error == ENXIO) refuseSpecialFile(path, target);
        fail(path, "Cannot write to", error);
    }
    Descriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(path, "Cannot write to", errno);
    refuseSpecial(path, typeOf(st.st_mode));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail(path, "Cannot write to", errno);
    return file.release();
}
#endif

} // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
    checkName(path);
    const fs::path target = followLinks(path);
    refuseSpecialFile(path, target);
    const fs::path folder = target.parent_path();

#ifdef _WIN32
    refuseUnwritable(path, target);
    const fs::path temp = writeTemporary(path, target, bytes);
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw Error(err::PathFileAccess, src::Program,
                    "Cannot replace " + utf8(path) + ": " + ec.message());
    }
#else
    Descriptor old(openToSaveOver(path, target));
    struct stat oldStat {};
    if (old && ::fstat(old.get(), &oldStat) != 0) fail(path, "Cannot write to", errno);
    // Its other names must go on sharing it.
    if (old && oldStat.st_nlink > 1) return rewriteInPlace(path, old, bytes);

    Temporary temp(target);
    if (!temp) {
        // A folder we may not add to, holding a file we may write.
        if (old && (errno == EACCES || errno == EPERM)) return rewriteInPlace(path, old, bytes);
        fail(path, "Cannot create", errno);
    }
    if (const int error = writeAll(temp.fd().get(), bytes); error != 0)
        fail(path, "Cannot write", error);
    // Owner and attributes after the bytes, which would take a file capability
    // with them. Either may decide that the file is written in place.
    if (old &&
        (!takeOwnerOf(temp.fd().get(), oldStat) || !takeAttributesOf(temp.fd().get(), old.get()))) {
        temp.fd().close();
        return rewriteInPlace(path, old, bytes);
    }
    if (const int error = complete(temp, modeFor(old ? &oldStat : nullptr)); error != 0)
        fail(path, "Cannot write", error);

    if (::rename(temp.name(), target.c_str()) != 0) {
        const int error = errno;
        // A file bind-mounted over the target cannot be replaced, only written.
        if (error == EBUSY && old) return rewriteInPlace(path, old, bytes);
        throw Error(err::PathFileAccess, src::Program,
                    "Cannot replace " + utf8(path) + ": " + std::generic_category().message(error));
    }
    temp.keep();
    syncFolder(folder);
#endif
}

void checkWritable(const fs::path& path) {
    checkName(path);
    const fs::path target = followLinks(path);
    refuseSpecialFile(path, target);
#ifdef _WIN32
    refuseUnwritable(path, target);
    std::error_code ignored;
    fs::remove(writeTemporary(path, target, {}), ignored);
#else
    // A file we may write is saved over, in place where need be.
    if (Descriptor(openToSaveOver(path, target))) return;
    if (!Temporary(target)) fail(path, "Cannot create", errno);
#endif
}

void checkAppendable(const fs::path& path) {
    checkName(path);
#ifdef _WIN32
    int fd = -1;
    if (::_wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE) != 0)
        fail(path, "Cannot append to", errno);
    ::_close(fd);
#else
    if (!Descriptor(
            ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666)))
        fail(path, "Cannot append to", errno);
#endif
}

fs::path writeNewFile(const fs::path& path, std::string_view bytes) {
    checkName(path);
#ifdef _WIN32
    const fs::path temp = writeTemporary(path, path, bytes);
    for (int n = 1; n <= MaxNumberedNames; ++n) {
        const fs::path name = numberedName(path, n);
        // Unlike std::filesystem's, the C library's rename never replaces.
        if (::_wrename(temp.c_str(), name.c_str()) == 0) return name;
        if (errno != EEXIST) {
            const int error = errno;
            std::error_code ignored;
            fs::remove(temp, ignored);
            fail(name, "Cannot create", error);
        }
    }
    std::error_code ignored;
    fs::remove(temp, ignored);
#else
    Temporary temp(path);
    if (!temp) fail(path, "Cannot create", errno);
    int error = writeAll(temp.fd().get(), bytes);
    if (error == 0) error = complete(temp, modeFor(nullptr));
    if (error != 0) fail(path, "Cannot write", error);
    for (int n = 1; n <= MaxNumberedNames; ++n) {
        const fs::path name = numberedName(path, n);
        // The name is taken in the step that puts the file there: a file
        // that took it first, even a moment ago, stays, and the next is tried.
        int placed = ::renameat2(AT_FDCWD, temp.name(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
        if (placed == 0) {
            temp.keep();
        } else if (errno == EINVAL || errno == ENOSYS) {
            // A file system that cannot rename so: a new link fails the same
            // way, and the temporary name goes with the temporary.
            placed = ::link(temp.name(), name.c_str());
        }
        if (placed == 0) {
            syncFolder(path.parent_path());
            return name;
        }
        if (errno != EEXIST) fail(name, "Cannot create", errno);
    }
#endif
    fail(path, "No free name beside", EEXIST);
}

} // namespace zorva
