/*
 * Gathers the simulator's system helpers: errno text, a monotonic clock, a timestamped logger, and
 * signal catching through a self-pipe. It also builds log text and reads and stores program files.
 * catchSignals installs handlers that write each signal's number into a non-blocking pipe, and it
 * returns the pipe's read end for the caller to watch. readProgram rejects files whose size a data
 * frame cannot carry. ProgramStore saves received programs under numbered names that never replace
 * an existing file.
 */
#include "r74sim/System.h"

#include "r74sim/Engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>

namespace r74sim {

namespace fs = std::filesystem;

// Call this right after the failing call, before anything else can change errno.
std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

Ns monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Counts nanoseconds from an unspecified start and is unaffected by wall-clock changes, so
    // only differences mean anything.
    return Ns{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

namespace {

std::string timestamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char text[32];
    // Local wall time with milliseconds, for example 14:03:07.042.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, ts.tv_nsec / kNsPerMs);
    return text;
}

// The self-pipe: the handler only writes the signal's number.
int signalPipe[2] = {-1, -1};

void onSignal(int signo) {
    // errno is saved and restored because the write can change it under the interrupted code;
    // since the pipe is non-blocking, a full pipe drops the byte instead of blocking the handler.
    int saved = errno;
    auto byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t written = write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

Logger::Logger(const std::string& path) {
    // An empty path logs to stdout only; otherwise the file is opened for appending.
    if (path.empty()) return;
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) throw UsageError(errnoText("cannot open the log file " + path));
}

Logger::~Logger() {
    if (file_) std::fclose(file_);
}

// Flushed at once: whoever watches the simulator sees each line as it happens.
void Logger::line(const std::string& text) {
    std::string stamped = timestamp() + " " + text + "\n";
    std::fputs(stamped.c_str(), stdout);
    std::fflush(stdout);
    if (file_) {
        std::fputs(stamped.c_str(), file_);
        std::fflush(file_);
    }
}

int catchSignals() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError(errnoText("pipe2"));
    struct sigaction action {};
    // sa_flags stays 0, without SA_RESTART, so a call that is blocked when a signal arrives
    // returns EINTR.
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaction(signo, &action, nullptr);
    // A closed stdout must not end the simulator in the middle of a transfer.
    std::signal(SIGPIPE, SIG_IGN);
    return signalPipe[0];
}

std::string programText(const std::string& source, const Bytes& program) {
    std::string comment;
    for (std::size_t i = 0; i < kCommentSize && i < program.size(); ++i)
        comment += (program[i] >= 0x20 && program[i] < 0x7F) ? static_cast<char>(program[i]) : '.';
    return source + " " + std::to_string(program.size()) + " bytes \"" + comment + "\"";
}

std::string speedText(std::uint64_t baud) {
    return baud ? std::to_string(baud) + " bit/s" : "unpaced";
}

std::string faultText(const std::string& mode, const Options& options) {
    if (mode.empty() || mode == "none") return "";
    std::string text = ", fault " + mode;
    // Mode "x" with faultEvery 3 and faultCount 2 gives ", fault x every 3 chances for 2 time(s)";
    // a faultEvery of 1 adds nothing.
    if (options.faultEvery > 1) text += " every " + std::to_string(options.faultEvery) + " chances";
    if (options.faultCount) text += " for " + std::to_string(*options.faultCount) + " time(s)";
    return text;
}

Bytes readProgram(const std::string& path) {
    // Checked first, so that a directory gets its own message rather than a read error.
    if (fs::is_directory(path)) throw UsageError("--program " + path + " is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(errnoText("cannot read the program file " + path));
    // Reading one byte more than fits is enough to tell a file that is too long.
    Bytes bytes(kMaxProgramFile + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short file ends the read with eof and fail set, which is expected; only bad() means the
    // read failed. A file of kMaxProgramFile + 1 bytes or more comes out at that size and is
    // rejected just below.
    if (in.bad()) throw UsageError(errnoText("cannot read the program file " + path));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (std::string problem = programSizeProblem(bytes.size()); !problem.empty())
        throw UsageError(path + ": " + problem);
    return bytes;
}

ProgramStore::ProgramStore(const std::string& dir) {
    std::error_code error;
    // The error is not checked here, because both an existing folder and a newly made one pass the
    // is_directory test; the error only adds to the failure text.
    fs::create_directories(dir, error);
    if (!fs::is_directory(dir))
        throw UsageError("--store " + dir + ": cannot make a folder there" +
                         (error ? ": " + error.message() : ""));
    // Made absolute, so the paths that save returns still name the file if the working directory
    // changes.
    dir_ = fs::absolute(dir).lexically_normal();
}

std::string ProgramStore::save(const Bytes& bytes, const std::string& prefix) {
    // next refers to this prefix's counter in next_, which starts at 1, so increments last across
    // calls and each prefix numbers its own files.
    for (unsigned& next = next_.try_emplace(prefix, 1).first->second;; ++next) {
        char name[32];
        std::snprintf(name, sizeof name, "received-%03u.R74", next);
        std::string path = (dir_ / (prefix + name)).string();
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // With O_EXCL no file is overwritten: if received-001.R74 exists, the loop tries
        // received-002.R74.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) throw SystemError(errnoText("cannot create " + path));
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // The message is built before close, which may change errno.
                std::string error = errnoText("cannot write " + path);
                ::close(fd);
                throw SystemError(error);
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // The next save with this prefix starts after the number just used.
        ++next;
        return path;
    }
}

std::string ProgramStore::keep(const Action& store, const std::string& prefix) {
    try {
        return store.text + ", stored " + save(store.bytes, prefix);
    } catch (const std::exception& error) {
        return store.text + ", NOT stored: " + error.what();
    }
}

} // namespace r74sim
