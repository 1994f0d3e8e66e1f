#include "files/SafeWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "common/Error.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zorva {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what, int error) {
    std::string description = what + " " + path.string();
    if (error != 0) description += ": " + std::string(std::strerror(error));
    throw Error(err::PathFileAccess, src::Program, description);
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty() || path.filename().empty()) {
        throw Error(err::BadFileName, src::Program, "Bad file name: \"" + path.string() + "\"");
    }
    std::filesystem::path temp = path;
    temp += ".part";

#ifdef _WIN32
    std::FILE* f = std::fopen(temp.string().c_str(), "wb");
    if (!f) fail(path, "Cannot create", errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int writeErr = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::remove(temp.string().c_str());
        fail(path, "Cannot write", written ? errno : writeErr);
    }
#else
    // O_EXCL keeps us from writing through a link someone left at the temp name.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail(path, "Cannot create", errno);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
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
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw Error(err::PathFileAccess, src::Program,
                    "Cannot replace " + path.string() + ": " + ec.message());
    }
}

} // namespace zorva
