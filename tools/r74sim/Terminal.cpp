// The simulator on a pseudo-terminal: one machine, reached through a link to
// the terminal's other side, as ZORVA reaches a serial port.

#include "r74sim/Terminal.h"

#include "r74sim/Line.h"
#include "r74sim/System.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace r74sim {

namespace {

// How often the loop wakes up when nothing is due: the stale-frame timeout
// and a retry after EIO need no finer grain.
constexpr Ns kTickNs = 100 * kNsPerMs;

// Owns both ends of a pseudo-terminal: the master that the loop reads and writes, and a slave held
// open so that raw mode persists; either descriptor is -1 once closed.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slaveName;

    Pty() {
        // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) throw SystemError(errnoText("posix_openpt"));
        if (grantpt(master) != 0 || unlockpt(master) != 0)
            throw SystemError(errnoText("grantpt/unlockpt"));
        const char* name = ptsname(master);
        if (!name) throw SystemError(errnoText("ptsname"));
        slaveName = name;
        // The master is non-blocking, so the loop's reads and writes return EAGAIN instead of
        // stalling between ppoll calls.
        if (fcntl(master, F_SETFL, O_NONBLOCK) != 0 || fcntl(master, F_SETFD, FD_CLOEXEC) != 0)
            throw SystemError(errnoText("fcntl on the pseudo-terminal"));
        // Held open for our whole life: the line then never hangs up between
        // ZORVA's opens, and raw mode set here stays set.
        slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) throw SystemError(errnoText("open " + slaveName));
        termios raw{};
        if (tcgetattr(slave, &raw) != 0) throw SystemError(errnoText("tcgetattr " + slaveName));
        // Raw mode turns off echo, line editing and byte translation, so frame bytes cross the
        // terminal unchanged in both directions.
        cfmakeraw(&raw);
        if (tcsetattr(slave, TCSANOW, &raw) != 0)
            throw SystemError(errnoText("tcsetattr " + slaveName));
    }
    ~Pty() { close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Each descriptor is set to -1 after closing, so the destructor does nothing more after the
    // explicit close on the hangup path.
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
        {B300, 300},     {B600, 600},       {B1200, 1200},     {B2400, 2400},
        {B4800, 4800},   {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
    };
    // Only output speeds in this table are recognised; B0, B50 or any code not listed reports 0.
    for (const auto& [code, bits] : speeds)
        if (cfgetospeed(&t) == code) return bits;
    return 0;
}

// The symlink at LINK, replaced atomically and removed on the way out, but
// only while it is still ours.
class Link {
  public:
    // The link is made under a temporary name and then renamed over LINK, so an existing file or
    // link there is replaced in one step; only a directory is refused.
    Link(std::string path, std::string target)
        : path_(std::move(path)), target_(std::move(target)) {
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw UsageError(path_ + " is a directory; LINK must be a path for a new link");
        std::string temporary = path_ + ".tmp-" + std::to_string(getpid());
        // A leftover temporary from an earlier run that had the same pid is removed first;
        // otherwise symlink would fail with EEXIST.
        unlink(temporary.c_str());
        if (symlink(target_.c_str(), temporary.c_str()) != 0)
            throw UsageError(errnoText("cannot create the link " + path_));
        if (rename(temporary.c_str(), path_.c_str()) != 0) {
            std::string error = errnoText("cannot create the link " + path_);
            unlink(temporary.c_str());
            throw UsageError(error);
        }
    }
    // If another run has since pointed LINK somewhere else, the target no longer matches and that
    // link is left in place.
    ~Link() {
        char target[PATH_MAX];
        // readlink does not add a terminating NUL, so the string is built from the returned
        // length.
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

std::string describe(const Options& options, const Bytes& program, const Pty& pty,
                     const ProgramStore& store) {
    return "R74 on " + pty.slaveName + " (link " + options.link + "), program " +
           programText(options.programFile.empty() ? "demo" : options.programFile, program) +
           ", storing in " + store.dir().string() + ", " + speedText(options.baud) +
           ", answer delay " + std::to_string(options.answerDelayMs) + " ms" +
           faultText(options.faultText, options);
}

} // namespace

// The link is created after the pty because its target is the slave's name. Destruction runs in
// reverse order, so the link is removed before the pty is closed.
int runTerminal(const Options& options) {
    EngineConfig config;
    if (!options.programFile.empty()) config.program = readProgram(options.programFile);
    config.answerDelayMs = options.answerDelayMs;
    config.fault = options.fault;
    config.faultCount = options.faultCount;
    config.faultEvery = options.faultEvery;
    Engine engine(config);
    ProgramStore store(options.storeDir);
    Logger logger(options.logFile);

    const int signals = catchSignals();
    Pty pty;
    Link link(options.link, pty.slaveName);
    logger.line(describe(options, config.program, pty, store));

    // Each byte takes ten bit times on the line, so the pace is 10^10 / baud ns per byte. At 9600
    // bit/s that is 1,041,666 ns, about 1.04 ms; a baud of 0 gives 0, which means unpaced.
    Sender sender(options.baud ? 10'000'000'000 / static_cast<Ns>(options.baud) : 0, logger);
    Noise noise(options.noiseRate);
    const Ns start = monotonicNs();
    // The engine's clock is in whole milliseconds since start, not wall time.
    auto engineMs = [&](Ns now) { return (now - start) / kNsPerMs; };

    // True when the engine hangs up.
    auto perform = [&](std::vector<Action>& actions, Ns now) {
        // Actions run in their list order; a HangUp returns at once, so any actions after it in
        // the list are not performed.
        for (Action& action : actions) {
            switch (action.kind) {
            case Action::Kind::Log:
                logger.line(action.text);
                break;
            case Action::Kind::Send:
                sender.add(std::move(action), now);
                break;
            case Action::Kind::Store:
                logger.line(store.keep(action));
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
        // The speed is read on every pass, so a change made by the other side is logged within
        // about one tick.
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
        // Noise is written only while the master is usable, and its next due time can bring the
        // wake-up earlier.
        if (masterUsable) wakeAt = std::min(wakeAt, noise.pump(pty.master, now));
        // While the line is down, the loop wakes when the back-off ends instead of polling a
        // descriptor that is always ready.
        if (!masterUsable) wakeAt = std::min(wakeAt, lineDownUntil);

        // A descriptor of -1 makes ppoll ignore that entry. POLLOUT is requested only while the
        // sender is blocked on a full terminal.
        pollfd fds[2] = {{signals, POLLIN, 0},
                         {masterUsable ? pty.master : -1,
                          static_cast<short>(POLLIN | (waitWritable ? POLLOUT : 0)), 0}};
        // The wait is taken against a fresh clock reading; a deadline already passed becomes a
        // zero timeout.
        Ns waitNs = std::max<Ns>(0, wakeAt - monotonicNs());
        timespec timeout{static_cast<time_t>(waitNs / 1'000'000'000),
                         static_cast<long>(waitNs % 1'000'000'000)};
        if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR)
            throw SystemError(errnoText("ppoll"));

        // Signals are handled before reading the master. After a noise toggle the loop starts
        // over, and pending input is reported again by the next ppoll.
        if (fds[0].revents & POLLIN) {
            unsigned char signo = 0;
            [[maybe_unused]] ssize_t got = read(signals, &signo, 1);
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
            // Any other caught signal (INT, TERM or HUP) ends the run; returning runs the
            // destructors, which remove the link and close the pty.
            logger.line(std::string("stopping on SIG") + sigabbrev_np(signo));
            return kExitSignal;
        }

        now = monotonicNs();
        // POLLHUP and POLLERR also lead to a read, whose 0 or EIO result is what marks the line as
        // down.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t buffer[4096];
            ssize_t n = read(pty.master, buffer, sizeof buffer);
            if (n > 0) {
                lineDownLogged = false;
                std::vector<Action> actions =
                    engine.onBytes(ByteView(buffer, static_cast<std::size_t>(n)), engineMs(now));
                // The pty is closed before returning so the other side sees the line drop at once.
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
        // The engine is ticked on every pass, even with no input, so its timeouts advance while
        // the line is idle or down.
        std::vector<Action> actions = engine.onTick(engineMs(now));
        perform(actions, now);
    }
}

} // namespace r74sim
