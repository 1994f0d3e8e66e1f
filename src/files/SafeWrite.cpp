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

#ifndef _WIN32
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
mode_t modeFor(const fs::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
#endif

} // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
    if (path.empty() || path.filename().empty()) {
        throw Error(err::BadFileName, src::Program, "Bad file name: \"" + utf8(path) + "\"");
    }
    const fs::path target = followLinks(path);
    refuseSpecialFile(path, target);
    const fs::path folder = target.parent_path();

#ifdef _WIN32
    // A fresh name of our own beside the target, opened exclusively, wide so
    // that Czech letters in the path survive.
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = folder / (L"." + target.filename().wstring() + L"." + std::to_wstring(::_getpid()) +
                         L"-" + std::to_wstring(attempt));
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
#else
    // A fresh name of our own beside the target, so that the rename stays
    // within one file system and no file of the operator's is ever touched.
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::string pattern = (folder / name).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) fail(path, "Cannot create", errno);
    const fs::path temp = pattern;
    std::size_t done = 0;
    int error = ::fchmod(fd, modeFor(target)) == 0 ? 0 : errno;
    while (error == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // A full disk may only show at fsync or close; both count.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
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
