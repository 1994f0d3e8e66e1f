// zorva-r74sim: plays an R74 on a pseudo-terminal. The protocol lives in the
// engine; this file owns everything with a clock or a file descriptor: the
// terminal, pacing of what is sent, signals, stored programs and the log.

#include "r74sim/Engine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

using namespace r74sim;
namespace fs = std::filesystem;

namespace {

using Ns = std::int64_t;
constexpr Ns kNsPerMs = 1'000'000;
constexpr Ns kNever = std::numeric_limits<Ns>::max();
// How often the loop wakes up when nothing is due: the stale-frame timeout
// and a retry after EIO need no finer grain.
constexpr Ns kTickNs = 100 * kNsPerMs;

// A failure of the system, not of the input: exit status 1.
struct SystemError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

Ns monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Ns{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::string timestamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, ts.tv_nsec / kNsPerMs);
    return text;
}

class Logger {
  public:
    explicit Logger(const std::string& path) {
        if (path.empty()) return;
        file_ = std::fopen(path.c_str(), "a");
        if (!file_) throw UsageError(errnoText("cannot open the log file " + path));
    }
    ~Logger() {
        if (file_) std::fclose(file_);
    }
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Flushed at once: whoever watches the simulator sees each line as it happens.
    void line(const std::string& text) {
        std::string stamped = timestamp() + " " + text + "\n";
        std::fputs(stamped.c_str(), stdout);
        std::fflush(stdout);
        if (file_) {
            std::fputs(stamped.c_str(), file_);
            std::fflush(file_);
        }
    }

  private:
    std::FILE* file_ = nullptr;
};

// The self-pipe: the handler only writes the signal's number.
int signalPipe[2] = {-1, -1};

void onSignal(int signo) {
    int saved = errno;
    auto byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t written = write(signalPipe[1], &byte, 1);
    errno = saved;
}

void catchSignals() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError(errnoText("pipe2"));
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaction(signo, &action, nullptr);
    // A closed stdout must not end the simulator in the middle of a transfer.
    std::signal(SIGPIPE, SIG_IGN);
}

struct Pty {
    int master = -1;
    int slave = -1;
    std::string slaveName;

    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) throw SystemError(errnoText("posix_openpt"));
        if (grantpt(master) != 0 || unlockpt(master) != 0)
            throw SystemError(errnoText("grantpt/unlockpt"));
        const char* name = ptsname(master);
        if (!name) throw SystemError(errnoText("ptsname"));
        slaveName = name;
        if (fcntl(master, F_SETFL, O_NONBLOCK) != 0 || fcntl(master, F_SETFD, FD_CLOEXEC) != 0)
            throw SystemError(errnoText("fcntl on the pseudo-terminal"));
        // Held open for our whole life: the line then never hangs up between
        // ZORVA's opens, and raw mode set here stays set.
        slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) throw SystemError(errnoText("open " + slaveName));
        termios raw{};
        if (tcgetattr(slave, &raw) != 0) throw SystemError(errnoText("tcgetattr " + slaveName));
        cfmakeraw(&raw);
        if (tcsetattr(slave, TCSANOW, &raw) != 0)
            throw SystemError(errnoText("tcsetattr " + slaveName));
    }
    ~Pty() { close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void close() {
        for (int* fd : {&slave, &master})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }
};

// The speed the other side last set on the line, in bit/s; 0 for one with no
// number of its own. A pseudo-terminal keeps the speed it is given without
// pacing by it: the log shows what a program or a device server applied.
long lineSpeed(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return 0;
    static constexpr std::pair<speed_t, long> speeds[] = {
        {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},
        {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600},   {B115200, 115200}, {B230400, 230400},
    };
    for (const auto& [code, bits] : speeds)
        if (cfgetospeed(&t) == code) return bits;
    return 0;
}

// The symlink at LINK, replaced atomically and removed on the way out, but
// only while it is still ours.
class Link {
  public:
    Link(std::string path, std::string target)
        : path_(std::move(path)), target_(std::move(target)) {
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw UsageError(path_ + " is a directory; LINK must be a path for a new link");
        std::string temporary = path_ + ".tmp-" + std::to_string(getpid());
        unlink(temporary.c_str());
        if (symlink(target_.c_str(), temporary.c_str()) != 0)
            throw UsageError(errnoText("cannot create the link " + path_));
        if (rename(temporary.c_str(), path_.c_str()) != 0) {
            std::string error = errnoText("cannot create the link " + path_);
            unlink(temporary.c_str());
            throw UsageError(error);
        }
    }
    ~Link() {
        char target[PATH_MAX];
        ssize_t length = readlink(path_.c_str(), target, sizeof target);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == target_)
            unlink(path_.c_str());
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

  private:
    std::string path_;
    std::string target_;
};

Bytes readProgram(const std::string& path) {
    if (fs::is_directory(path)) throw UsageError("--program " + path + " is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(errnoText("cannot read the program file " + path));
    // Reading one byte more than fits is enough to tell a file that is too long.
    Bytes bytes(kMaxProgramFile + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) throw UsageError(errnoText("cannot read the program file " + path));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (std::string problem = programSizeProblem(bytes.size()); !problem.empty())
        throw UsageError(path + ": " + problem);
    return bytes;
}

class ProgramStore {
  public:
    explicit ProgramStore(const std::string& dir) {
        std::error_code error;
        fs::create_directories(dir, error);
        if (!fs::is_directory(dir))
            throw UsageError("--store " + dir + ": cannot make a folder there" +
                             (error ? ": " + error.message() : ""));
        dir_ = fs::absolute(dir).lexically_normal();
    }

    const fs::path& dir() const { return dir_; }

    // The next free received-NNN.R74; an earlier run's files are kept.
    std::string save(const Bytes& bytes) {
        for (;; ++next_) {
            char name[32];
            std::snprintf(name, sizeof name, "received-%03u.R74", next_);
            std::string path = (dir_ / name).string();
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) throw SystemError(errnoText("cannot create " + path));
            std::size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    std::string error = errnoText("cannot write " + path);
                    ::close(fd);
                    throw SystemError(error);
                }
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
            ++next_;
            return path;
        }
    }

  private:
    fs::path dir_;
    unsigned next_ = 1;
};

// What goes out, in order, each block at its time and, when paced, each byte
// at an absolute deadline so that the rate does not drift.
class Sender {
  public:
    Sender(Ns byteNs, Logger& logger) : byteNs_(byteNs), logger_(logger) {}

    void add(Action&& action, Ns now) {
        Block block;
        block.bytes = std::move(action.bytes);
        block.text = std::move(action.text);
        block.readyAt = now + action.delayMs * kNsPerMs;
        block.pauseAfter = action.pauseAfter;
        block.pauseNs = action.pauseMs * kNsPerMs;
        blocks_.push_back(std::move(block));
    }

    struct Result {
        Ns nextAt = kNever;        // when there is something to write again
        bool waitWritable = false; // the terminal's queue is full
        bool lineDown = false;     // EIO: nobody holds the other side
    };

    Result pump(int fd, Ns now) {
        Result result;
        while (!blocks_.empty()) {
            Block& block = blocks_.front();
            if (!block.started) {
                if (now < block.readyAt) {
                    result.nextAt = block.readyAt;
                    return result;
                }
                block.started = true;
                block.base = std::max(now, lineFreeAt_);
                logger_.line(block.text);
            }
            if (block.pos == block.bytes.size()) {
                blocks_.pop_front();
                continue;
            }
            if (block.pauseAfter != 0 && block.pos == block.pauseAfter && !block.paused) {
                block.paused = true;
                block.base = std::max(now, lineFreeAt_) + block.pauseNs;
                block.baseIndex = block.pos;
                logger_.line("-> pausing for " + std::to_string(block.pauseNs / kNsPerMs) +
                             " ms after " + std::to_string(block.pos) + " bytes");
            }
            Ns due = dueAt(block, block.pos);
            if (now < due) {
                result.nextAt = due;
                return result;
            }
            std::size_t end = block.bytes.size();
            if (block.pauseAfter != 0 && !block.paused) end = std::min(end, block.pauseAfter);
            if (byteNs_ > 0)
                end = std::min(end, block.baseIndex +
                                        static_cast<std::size_t>((now - block.base) / byteNs_) + 1);
            ssize_t n = write(fd, block.bytes.data() + block.pos, end - block.pos);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    stalled_ = true;
                    result.waitWritable = true;
                    return result;
                }
                if (errno == EIO) {
                    result.lineDown = true;
                    return result;
                }
                throw SystemError(errnoText("write to the pseudo-terminal"));
            }
            block.pos += static_cast<std::size_t>(n);
            lineFreeAt_ = dueAt(block, block.pos);
            if (stalled_ && byteNs_ > 0) {
                // After a full queue, carry on at the rate instead of in a burst.
                block.base = now + byteNs_;
                block.baseIndex = block.pos;
                lineFreeAt_ = block.base;
            }
            stalled_ = false;
        }
        return result;
    }

  private:
    struct Block {
        Bytes bytes;
        std::string text;
        Ns readyAt = 0;
        std::size_t pauseAfter = 0;
        Ns pauseNs = 0;
        bool started = false;
        bool paused = false;
        std::size_t pos = 0;
        Ns base = 0; // when byte baseIndex is due
        std::size_t baseIndex = 0;
    };

    Ns dueAt(const Block& block, std::size_t index) const {
        return block.base + static_cast<Ns>(index - block.baseIndex) * byteNs_;
    }

    Ns byteNs_;
    Logger& logger_;
    std::deque<Block> blocks_;
    Ns lineFreeAt_ = 0;
    bool stalled_ = false;
};

// Random bytes at a steady rate while switched on, written straight to the
// line: they land between answers and inside them, as noise on a real line
// would. What the terminal cannot take at once is dropped, as on a line.
class Noise {
  public:
    explicit Noise(std::uint64_t bytesPerSecond) : rate_(bytesPerSecond) {}

    bool on() const { return on_; }
    std::uint64_t sent() const { return sent_; }
    void switchOn(Ns now) {
        on_ = true;
        since_ = now;
        due_ = 0;
        sent_ = 0;
    }
    void switchOff() { on_ = false; }

    // Writes what is due; returns when to come back.
    Ns pump(int fd, Ns now) {
        if (!on_) return kNever;
        const auto owed = static_cast<std::uint64_t>(static_cast<double>(now - since_) *
                                                     static_cast<double>(rate_) / 1e9);
        while (due_ < owed) {
            std::uint8_t block[4096];
            const std::size_t n = std::min<std::uint64_t>(sizeof block, owed - due_);
            for (std::size_t i = 0; i < n; ++i)
                block[i] = static_cast<std::uint8_t>(random_());
            due_ += n;
            const ssize_t written = write(fd, block, n);
            if (written > 0) sent_ += static_cast<std::uint64_t>(written);
            if (written < static_cast<ssize_t>(n)) break; // full or gone: the rest is lost
        }
        return now + kNoiseStepNs;
    }

  private:
    static constexpr Ns kNoiseStepNs = 10 * kNsPerMs;
    std::uint64_t rate_;
    bool on_ = false;
    Ns since_ = 0;
    std::uint64_t due_ = 0;  // bytes owed since switched on
    std::uint64_t sent_ = 0; // bytes the terminal took
    std::minstd_rand random_{74};
};

std::string describe(const Options& options, const Bytes& program, const Pty& pty,
                     const ProgramStore& store) {
    std::string comment;
    for (std::size_t i = 0; i < kCommentSize; ++i)
        comment += (program[i] >= 0x20 && program[i] < 0x7F) ? static_cast<char>(program[i]) : '.';
    std::string text = "R74 on " + pty.slaveName + " (link " + options.link + "), program " +
                       (options.programFile.empty() ? std::string("demo") : options.programFile) +
                       " " + std::to_string(program.size()) + " bytes \"" + comment +
                       "\", storing in " + store.dir().string() + ", " +
                       (options.baud ? std::to_string(options.baud) + " bit/s" : "unpaced") +
                       ", answer delay " + std::to_string(options.answerDelayMs) + " ms";
    if (options.fault.mode != Fault::Mode::None) {
        text += ", fault " + options.faultText;
        if (options.faultEvery > 1)
            text += " every " + std::to_string(options.faultEvery) + " chances";
        if (options.faultCount) text += " for " + std::to_string(*options.faultCount) + " time(s)";
    }
    return text;
}

constexpr int kExitSignal = 0;
constexpr int kExitHangUp = 3;

int run(const Options& options) {
    EngineConfig config;
    if (!options.programFile.empty()) config.program = readProgram(options.programFile);
    config.answerDelayMs = options.answerDelayMs;
    config.fault = options.fault;
    config.faultCount = options.faultCount;
    config.faultEvery = options.faultEvery;
    Engine engine(config);
    ProgramStore store(options.storeDir);
    Logger logger(options.logFile);

    catchSignals();
    Pty pty;
    Link link(options.link, pty.slaveName);
    logger.line(describe(options, config.program, pty, store));

    Sender sender(options.baud ? 10'000'000'000 / static_cast<Ns>(options.baud) : 0, logger);
    Noise noise(options.noiseRate);
    const Ns start = monotonicNs();
    auto engineMs = [&](Ns now) { return (now - start) / kNsPerMs; };

    // True when the engine hangs up.
    auto perform = [&](std::vector<Action>& actions, Ns now) {
        for (Action& action : actions) {
            switch (action.kind) {
            case Action::Kind::Log:
                logger.line(action.text);
                break;
            case Action::Kind::Send:
                sender.add(std::move(action), now);
                break;
            case Action::Kind::Store:
                try {
                    logger.line(action.text + ", stored " + store.save(action.bytes));
                } catch (const std::exception& error) {
                    logger.line(action.text + ", NOT stored: " + error.what());
                }
                break;
            case Action::Kind::HangUp:
                logger.line(action.text);
                return true;
            }
        }
        return false;
    };

    Ns lineDownUntil = 0; // after EIO the master is left alone for a tick
    bool lineDownLogged = false;
    auto lineDown = [&](Ns now) {
        lineDownUntil = now + kTickNs;
        if (!lineDownLogged)
            logger.line("the other side of " + pty.slaveName + " is closed; waiting");
        lineDownLogged = true;
    };

    long speed = lineSpeed(pty.slave);
    for (;;) {
        if (const long now = lineSpeed(pty.slave); now != speed) {
            speed = now;
            logger.line("line speed set to " + std::to_string(speed) + " bit/s");
        }
        Ns now = monotonicNs();
        Ns wakeAt = now + kTickNs;
        bool waitWritable = false;
        bool masterUsable = now >= lineDownUntil;
        if (masterUsable) {
            Sender::Result sent = sender.pump(pty.master, now);
            waitWritable = sent.waitWritable;
            wakeAt = std::min(wakeAt, sent.nextAt);
            if (sent.lineDown) {
                lineDown(now);
                masterUsable = false;
            }
        }
        if (masterUsable) wakeAt = std::min(wakeAt, noise.pump(pty.master, now));
        if (!masterUsable) wakeAt = std::min(wakeAt, lineDownUntil);

        pollfd fds[2] = {{signalPipe[0], POLLIN, 0},
                         {masterUsable ? pty.master : -1,
                          static_cast<short>(POLLIN | (waitWritable ? POLLOUT : 0)), 0}};
        Ns waitNs = std::max<Ns>(0, wakeAt - monotonicNs());
        timespec timeout{static_cast<time_t>(waitNs / 1'000'000'000),
                         static_cast<long>(waitNs % 1'000'000'000)};
        if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR)
            throw SystemError(errnoText("ppoll"));

        if (fds[0].revents & POLLIN) {
            unsigned char signo = 0;
            [[maybe_unused]] ssize_t got = read(signalPipe[0], &signo, 1);
            if (signo == SIGUSR1) {
                noise.switchOn(monotonicNs());
                logger.line("noise on, " + std::to_string(options.noiseRate) + " bytes a second");
                continue;
            }
            if (signo == SIGUSR2) {
                if (noise.on())
                    logger.line("noise off after " + std::to_string(noise.sent()) + " bytes");
                noise.switchOff();
                continue;
            }
            logger.line(std::string("stopping on SIG") + sigabbrev_np(signo));
            return kExitSignal;
        }

        now = monotonicNs();
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t buffer[4096];
            ssize_t n = read(pty.master, buffer, sizeof buffer);
            if (n > 0) {
                lineDownLogged = false;
                std::vector<Action> actions =
                    engine.onBytes(ByteView(buffer, static_cast<std::size_t>(n)), engineMs(now));
                if (perform(actions, now)) {
                    pty.close();
                    return kExitHangUp;
                }
            } else if (n == 0 || errno == EIO || (fds[1].revents & POLLHUP)) {
                // Nobody has the slave open: look again a little later
                // instead of spinning on a descriptor that is always ready.
                lineDown(now);
            } else if (errno != EAGAIN && errno != EINTR) {
                throw SystemError(errnoText("read from the pseudo-terminal"));
            }
        }
        std::vector<Action> actions = engine.onTick(engineMs(now));
        perform(actions, now);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "zorva-r74sim: %s\nTry 'zorva-r74sim --help'.\n", error.what());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    try {
        return run(options);
    } catch (const SystemError& error) {
        std::fprintf(stderr, "zorva-r74sim: %s\n", error.what());
        return 1;
    } catch (const std::exception& error) {
        // Bad input: a file, a folder, the link's path, a fault that does not fit the program.
        std::fprintf(stderr, "zorva-r74sim: %s\n", error.what());
        return 2;
    }
}
