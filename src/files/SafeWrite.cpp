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
#include <unistd.h>
#endif

namespace zorva {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& path, const std::string& what, int error) {
    std::string description = what + " " + utf8(path);
    if (error != 0) description += ": " + std::generic_category().message(error);
    throw Error(err::PathFileAccess, src::Program, description);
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

// Only a regular file may be replaced: a rename over a device, a pipe or a
// socket would swap it for a plain file and call that a save.
void refuseSpecialFile(const fs::path& path, const fs::path& target) {
    std::error_code ec;
    const fs::file_status st = fs::status(target, ec);
    if (!fs::exists(st) || fs::is_regular_file(st)) return;
    const char* kind = fs::is_directory(st)        ? "a folder"
                       : fs::is_block_file(st)     ? "a device"
                       : fs::is_character_file(st) ? "a device"
                       : fs::is_fifo(st)           ? "a pipe"
                       : fs::is_socket(st)         ? "a socket"
                                                   : "not a regular file";
    throw Error(err::PathFileAccess, src::Program,
                "Cannot save to " + utf8(path) + ": it is " + kind + ", not a file");
}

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
    // Closes it now: 0, or why the close failed (a full disk may only show here).
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

  private:
    int fd_;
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

// Writes the bytes over the file itself, as a plain save does: its owner,
// group, mode and other names stay, but its old content goes with the
// truncation, so a failure after it says that the old content is lost.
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
#endif

void checkName(const fs::path& path) {
    if (path.empty() || path.filename().empty()) {
        throw Error(err::BadFileName, src::Program, "Bad file name: \"" + utf8(path) + "\"");
    }
}

// The file a save to path writes: the name checked, a link followed, and
// anything but a file refused.
fs::path saveTarget(const fs::path& path) {
    checkName(path);
    fs::path target = followLinks(path);
    refuseSpecialFile(path, target);
    return target;
}

#ifdef _WIN32
// A fresh name of our own beside the target, opened exclusively, wide so that
// Czech letters in the path survive: its descriptor, or -1 with errno set.
int createTemp(const fs::path& target, fs::path& temp) {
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
    return fd;
}
#else
// A fresh name of our own beside the target, so that the rename stays within
// one file system and no file of the operator's is ever touched: its
// descriptor, or -1 with errno set.
int createTemp(const fs::path& target, std::string& temp) {
    temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    return ::mkstemp(temp.data());
}
#endif

} // namespace

void checkWritable(const fs::path& path) {
    const fs::path target = saveTarget(path);
#ifdef _WIN32
    refuseUnwritable(path, target);
    fs::path temp;
    const int fd = createTemp(target, temp);
    if (fd < 0) fail(path, "Cannot create", errno);
    ::_close(fd);
    std::error_code ignored;
    fs::remove(temp, ignored);
#else
    // A file we may write is saved over, in place where need be.
    Descriptor old(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (old) return;
    if (errno != ENOENT) fail(path, "Cannot write to", errno);
    std::string temp;
    Descriptor fd(createTemp(target, temp));
    if (!fd) fail(path, "Cannot create", errno);
    ::unlink(temp.c_str());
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
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd) fail(path, "Cannot append to", errno);
#endif
}

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
    const fs::path target = saveTarget(path);
    const fs::path folder = target.parent_path();

#ifdef _WIN32
    refuseUnwritable(path, target);
    fs::path temp;
    const int fd = createTemp(target, temp);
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
#else
    // Opening the old file for writing decides whether we may save over it,
    // as it would for a plain save: a read-only file is refused, except to
    // root, who may write it.
    Descriptor old(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!old && errno != ENOENT) fail(path, "Cannot write to", errno);
    struct stat oldStat {};
    if (old && ::fstat(old.get(), &oldStat) != 0) fail(path, "Cannot write to", errno);
    // Its other names must go on sharing it.
    if (old && oldStat.st_nlink > 1) return rewriteInPlace(path, old, bytes);

    std::string pattern;
    Descriptor fd(createTemp(target, pattern));
    if (!fd) {
        // A folder we may not add to, holding a file we may write.
        if (old && (errno == EACCES || errno == EPERM)) return rewriteInPlace(path, old, bytes);
        fail(path, "Cannot create", errno);
    }
    const fs::path temp = pattern;
    if (old && !takeOwnerOf(fd.get(), oldStat)) {
        fd.close();
        ::unlink(temp.c_str());
        return rewriteInPlace(path, old, bytes);
    }
    int error = ::fchmod(fd.get(), modeFor(old ? &oldStat : nullptr)) == 0 ? 0 : errno;
    if (error == 0) error = writeAll(fd.get(), bytes);
    // A full disk may only show at fsync or close; both count.
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    const int closeError = fd.close();
    if (error == 0) error = closeError;
    if (error != 0) {
        ::unlink(temp.c_str());
        fail(path, "Cannot write", error);
    }
#endif

    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw Error(err::PathFileAccess, src::Program,
                    "Cannot replace " + utf8(path) + ": " + ec.message());
    }
#ifndef _WIN32
    syncFolder(folder);
#endif
}

} // namespace zorva
