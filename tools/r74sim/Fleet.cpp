// Many machines on TCP ports in one process, as a serial device server shows
// the machines on its serial ports: one epoll loop over every listening
// socket and connection, no thread per machine.

#include "r74sim/Fleet.h"

#include "r74sim/Line.h"
#include "r74sim/System.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace r74sim {

namespace {

namespace fs = std::filesystem;

// As on the terminal: the engines' stale frames, and listening again, need
// no finer grain.
constexpr Ns kTickNs = 100 * kNsPerMs;
// Wake-ups for sending are gathered onto this grid. A paced line then gets
// the bytes due every few ms, as a device server forwards what its serial
// port took in, and a hundred lines sending at once cost a few hundred
// wake-ups a second instead of one for every byte of each.
constexpr Ns kGridNs = 5 * kNsPerMs;
constexpr std::size_t kControlLineMax = 4096;

// epoll's tags: machine i's listener is 2i, its connection 2i + 1.
constexpr std::uint64_t kSignalTag = ~std::uint64_t{0};
constexpr std::uint64_t kControlTag = kSignalTag - 1;

// Every machine needs a listening socket and a connection, one more for a
// moment while a new connection takes the place of an old one; the log,
// epoll, the signal pipe and the standard ones come on top.
void raiseOpenFileLimit(unsigned machines) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) throw SystemError(errnoText("getrlimit"));
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw SystemError(errnoText("setrlimit"));
    }
    const rlim_t need = 2 * rlim_t{machines} + 16;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < need)
        throw SystemError(
            std::to_string(machines) + " machines need " + std::to_string(need) +
            " open files (a listening socket and a connection each), but this "
            "process may open only " +
            std::to_string(limit.rlim_cur) + ", its hard limit: raise that (as root: ulimit -Hn " +
            std::to_string(need) + "; in a systemd unit: LimitNOFILE=" + std::to_string(need) +
            ") or serve fewer machines");
}

std::string addressText(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The part of a fault that the connection carries out, not the engine.
Fault::Mode lineFault(Fault::Mode mode) {
    return mode == Fault::Mode::Noise || mode == Fault::Mode::Vanished ? mode : Fault::Mode::None;
}

struct Machine {
    Machine(unsigned number, EngineConfig config, std::uint64_t baud, std::uint64_t noiseRate,
            Logger& logger)
        : name(machineName(number)), engine(std::move(config)),
          sender(baud ? 10'000'000'000 / static_cast<Ns>(baud) : 0, logger, name + " "),
          noise(noiseRate) {}

    std::string name;
    std::uint16_t port = 0;
    Engine engine;
    Sender sender;
    Noise noise;
    Fault::Mode lineFault = Fault::Mode::None; // Noise, Vanished or None
    int listener = -1;
    int connection = -1;
    bool listenPaused = false; // a connection could not be taken: until the next tick
    bool waitWritable = false;
    Ns nextAt = kNever; // when its line has something to write
};

class Fleet {
  public:
    explicit Fleet(const Options& options);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    int run();

  private:
    void log(const Machine& m, const std::string& text) { logger_.line(m.name + " " + text); }
    std::int64_t engineMs(Ns now) const { return (now - start_) / kNsPerMs; }
    std::uint64_t tag(const Machine& m, bool connection) const {
        return static_cast<std::uint64_t>(&m - machines_.data()) * 2 + (connection ? 1 : 0);
    }
    void watch(int op, int fd, std::uint32_t events, std::uint64_t tag);

    bool listen(Machine& m, bool atStart);
    void closeListener(Machine& m);
    void accept(Machine& m, Ns now);
    void closeConnection(Machine& m, const std::string& why);
    void receive(Machine& m, Ns now);
    void perform(Machine& m, std::vector<Action> actions, Ns now);
    void pump(Machine& m, Ns now);
    void setFault(Machine& m, const Fault& fault, const std::string& text, Ns now);
    void tick(Ns now);
    std::optional<int> onSignal();
    void readControl(Ns now);
    void control(const std::string& line, Ns now);
    void writePorts(const std::string& path) const;
    void closeAll();

    const Options& options_;
    sockaddr_in address_{};
    ProgramStore store_;
    Logger logger_;
    std::vector<Machine> machines_;
    int epoll_ = -1;
    int signals_ = -1;
    bool control_ = false; // standard input is read for control lines
    std::string controlBuffer_;
    Ns start_ = monotonicNs();
};

Fleet::Fleet(const Options& options)
    : options_(options), store_(options.storeDir), logger_(options.logFile) {
    address_.sin_family = AF_INET;
    if (inet_pton(AF_INET, options.tcpHost.c_str(), &address_.sin_addr) != 1)
        throw UsageError("--tcp: '" + options.tcpHost +
                         "' is not an IPv4 address such as 127.0.0.1");
    raiseOpenFileLimit(options.machines);

    std::optional<Bytes> common;
    if (!options.programFile.empty()) common = readProgram(options.programFile);
    if (!options.programsDir.empty() && !fs::is_directory(options.programsDir))
        throw UsageError("--programs " + options.programsDir + " is not a folder");

    machines_.reserve(options.machines);
    std::vector<std::string> starts;
    for (unsigned number = 1; number <= options.machines; ++number) {
        const std::string name = machineName(number);
        EngineConfig config;
        std::string source = options.programFile;
        const fs::path own = fs::path(options.programsDir) / (name + ".R74");
        if (!options.programsDir.empty() && fs::exists(own)) {
            source = own.string();
            config.program = readProgram(source);
        } else if (common) {
            config.program = *common;
        } else {
            source = "demo";
            config.program = demoProgram(number);
        }
        std::string faultMode = options.faultText;
        config.fault = options.fault;
        for (const MachineFault& given : options.faultFor)
            if (given.name == name) {
                config.fault = given.fault;
                faultMode = given.text;
            }
        const Fault::Mode mode = config.fault.mode;
        config.answerDelayMs = options.answerDelayMs;
        config.faultCount = options.faultCount;
        config.faultEvery = options.faultEvery;
        std::uint64_t baud = options.baud;
        for (const auto& [forName, forBaud] : options.baudFor)
            if (forName == name) baud = forBaud;

        const std::string program = programText(source, config.program);
        try {
            machines_.emplace_back(number, std::move(config), baud, options.noiseRate, logger_);
        } catch (const std::invalid_argument& error) {
            throw UsageError(name + ": " + error.what());
        }
        Machine& m = machines_.back();
        m.port = options.tcpPort ? static_cast<std::uint16_t>(options.tcpPort + number - 1) : 0;
        m.lineFault = lineFault(mode);
        starts.push_back(", program " + program + ", " + speedText(baud) + ", answer delay " +
                         std::to_string(options.answerDelayMs) + " ms" +
                         faultText(faultMode, options));
    }

    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw SystemError(errnoText("epoll_create1"));
    signals_ = catchSignals();
    watch(EPOLL_CTL_ADD, signals_, EPOLLIN, kSignalTag);
    // A background job that reads its terminal would be stopped; it gets EIO instead.
    std::signal(SIGTTIN, SIG_IGN);
    // A pipe, a terminal or a socket; /dev/null and plain files cannot be watched.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kControlTag;
    control_ = epoll_ctl(epoll_, EPOLL_CTL_ADD, STDIN_FILENO, &event) == 0;

    // Every port is taken before anything is reported: a port in use ends the start.
    try {
        for (Machine& m : machines_)
            listen(m, true);
    } catch (...) {
        closeAll(); // no destructor runs for a constructor that throws
        throw;
    }
    for (std::size_t i = 0; i < machines_.size(); ++i) {
        Machine& m = machines_[i];
        log(m, "on " + options.tcpHost + ":" + std::to_string(m.port) + starts[i]);
        if (m.lineFault == Fault::Mode::Vanished) closeListener(m);
    }
    logger_.line(
        std::to_string(machines_.size()) + " machine(s) listening on " + options.tcpHost +
        ", storing in " + store_.dir().string() +
        (control_ ? "; control lines on standard input: fault NAME=MODE" : "; no control input"));
    if (!options.portsFile.empty()) writePorts(options.portsFile);
}

Fleet::~Fleet() {
    closeAll();
}

void Fleet::closeAll() {
    for (Machine& m : machines_) {
        closeListener(m);
        if (m.connection >= 0) ::close(m.connection);
        m.connection = -1;
    }
    if (epoll_ >= 0) ::close(epoll_);
    epoll_ = -1;
}

void Fleet::watch(int op, int fd, std::uint32_t events, std::uint64_t tag) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    if (epoll_ctl(epoll_, op, fd, &event) != 0) throw SystemError(errnoText("epoll_ctl"));
}

void Fleet::writePorts(const std::string& path) const {
    // Whole or not at all: whoever waits for it reads it once it is there.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary);
        for (const Machine& m : machines_)
            out << m.name << ' ' << m.port << '\n';
        if (!out.flush()) throw UsageError(errnoText("--ports: cannot write " + temporary));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        throw UsageError(errnoText("--ports: cannot write " + path));
}

// At the start a port that cannot be had ends the simulator; later, when a
// vanished machine comes back, it is tried again at every tick.
bool Fleet::listen(Machine& m, bool atStart) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw SystemError(errnoText("socket"));
    // The connections of its last life may wait in TIME_WAIT on this port.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = address_;
    address.sin_port = htons(m.port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        std::string error = errnoText(m.name + " cannot listen on " + options_.tcpHost + ":" +
                                      std::to_string(m.port));
        ::close(fd);
        if (atStart) throw UsageError(error);
        log(m, error.substr(m.name.size() + 1) + "; trying again");
        return false;
    }
    if (m.port == 0) {
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        m.port = ntohs(address.sin_port);
    }
    m.listener = fd;
    m.listenPaused = false;
    watch(EPOLL_CTL_ADD, fd, EPOLLIN, tag(m, false));
    if (!atStart) log(m, "back: listening on " + options_.tcpHost + ":" + std::to_string(m.port));
    return true;
}

void Fleet::closeListener(Machine& m) {
    if (m.listener < 0) return;
    ::close(m.listener); // epoll forgets it with it
    m.listener = -1;
}

void Fleet::accept(Machine& m, Ns now) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    int fd = accept4(m.listener, reinterpret_cast<sockaddr*>(&peer), &size,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return;
        // Left waiting, it would wake the loop at once, again and again.
        log(m, errnoText("cannot take a connection") + "; trying again in 100 ms");
        watch(EPOLL_CTL_MOD, m.listener, 0, tag(m, false));
        m.listenPaused = true;
        return;
    }
    // Answers are a few bytes; none may wait for the one before to be acknowledged.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string from = addressText(peer);
    // As a device server that lets a PC back in while it still holds its old
    // connection (ser2net's kickolduser).
    closeConnection(m, "connection closed: a new one from " + from + " takes its place");
    m.connection = fd;
    watch(EPOLL_CTL_ADD, fd, EPOLLIN, tag(m, true));
    log(m, "connected from " + from);
    if (m.lineFault == Fault::Mode::Noise) {
        m.noise.switchOn(now);
        m.nextAt = now;
    }
}

void Fleet::closeConnection(Machine& m, const std::string& why) {
    if (m.connection < 0) return;
    ::close(m.connection);
    m.connection = -1;
    m.waitWritable = false;
    m.nextAt = kNever;
    // What was on its way to this PC is lost with the connection.
    m.sender.clear();
    m.noise.switchOff();
    log(m, why);
}

void Fleet::receive(Machine& m, Ns now) {
    std::uint8_t buffer[4096];
    ssize_t n = read(m.connection, buffer, sizeof buffer);
    if (n > 0)
        perform(m, m.engine.onBytes(ByteView(buffer, static_cast<std::size_t>(n)), engineMs(now)),
                now);
    else if (n == 0)
        closeConnection(m, "the PC closed the connection");
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        closeConnection(m, errnoText("connection lost"));
}

void Fleet::perform(Machine& m, std::vector<Action> actions, Ns now) {
    for (Action& action : actions) {
        switch (action.kind) {
        case Action::Kind::Log:
            log(m, action.text);
            break;
        case Action::Kind::Send:
            m.sender.add(std::move(action), now);
            m.nextAt = std::min(m.nextAt, now);
            break;
        case Action::Kind::Store:
            log(m, store_.keep(action, m.name + "-"));
            break;
        case Action::Kind::HangUp: // refused on TCP; dropping the connection is its nearest
            closeConnection(m, action.text);
            return;
        }
    }
}

void Fleet::pump(Machine& m, Ns now) {
    m.nextAt = kNever;
    if (m.connection < 0) return;
    Sender::Result sent = m.sender.pump(m.connection, now);
    if (sent.lineDown) {
        closeConnection(m, "connection lost while sending");
        return;
    }
    if (sent.waitWritable != m.waitWritable) {
        m.waitWritable = sent.waitWritable;
        watch(EPOLL_CTL_MOD, m.connection, EPOLLIN | (m.waitWritable ? EPOLLOUT : 0u),
              tag(m, true));
    }
    m.nextAt = std::min(sent.nextAt, m.noise.pump(m.connection, now));
}

void Fleet::setFault(Machine& m, const Fault& fault, const std::string& text, Ns now) {
    m.engine.setFault(fault); // first: a pause that does not fit changes nothing
    const Fault::Mode was = m.lineFault;
    m.lineFault = lineFault(fault.mode);
    log(m, "fault now " + text);
    if (was == Fault::Mode::Noise && m.noise.on()) {
        log(m, "noise off after " + std::to_string(m.noise.sent()) + " bytes");
        m.noise.switchOff();
    }
    if (m.lineFault == Fault::Mode::Noise && m.connection >= 0) {
        m.noise.switchOn(now);
        m.nextAt = now;
    }
    if (m.lineFault == Fault::Mode::Vanished && was != Fault::Mode::Vanished) {
        // The port first: whoever sees the connection end finds it refusing.
        closeListener(m);
        log(m, "port " + std::to_string(m.port) + " closed");
        closeConnection(m, "connection closed: the machine vanished");
    }
    if (was == Fault::Mode::Vanished && m.lineFault != Fault::Mode::Vanished) listen(m, false);
}

void Fleet::tick(Ns now) {
    for (Machine& m : machines_) {
        perform(m, m.engine.onTick(engineMs(now)), now);
        if (m.listenPaused) {
            watch(EPOLL_CTL_MOD, m.listener, EPOLLIN, tag(m, false));
            m.listenPaused = false;
        }
        if (m.listener < 0 && m.lineFault != Fault::Mode::Vanished) listen(m, false);
    }
}

std::optional<int> Fleet::onSignal() {
    unsigned char signo = 0;
    if (read(signals_, &signo, 1) != 1) return std::nullopt;
    if (signo == SIGUSR1 || signo == SIGUSR2) {
        logger_.line(std::string("SIG") + sigabbrev_np(signo) +
                     " ignored: on TCP noise is a machine's fault (fault NAME=noise)");
        return std::nullopt;
    }
    logger_.line(std::string("stopping on SIG") + sigabbrev_np(signo));
    return kExitSignal;
}

void Fleet::readControl(Ns now) {
    char buffer[1024];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, STDIN_FILENO, nullptr);
        control_ = false;
        logger_.line(n == 0 ? std::string("the control input ended; the faults stay as they are")
                            : errnoText("the control input failed; the faults stay as they are"));
        return;
    }
    controlBuffer_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = controlBuffer_.find('\n')) != std::string::npos;) {
        const std::string line = controlBuffer_.substr(0, end);
        controlBuffer_.erase(0, end + 1);
        control(line, now);
    }
    if (controlBuffer_.size() > kControlLineMax) {
        controlBuffer_.clear();
        control("a line longer than " + std::to_string(kControlLineMax) + " bytes", now);
    }
}

void Fleet::control(const std::string& given, Ns now) {
    const std::string line = trimmed(given);
    if (line.empty() || line[0] == '#') return;
    try {
        const std::string verb = "fault ";
        if (!line.starts_with(verb))
            throw UsageError("'" + line + "' is not a control line; write fault NAME=MODE");
        MachineFault change =
            parseMachineFault(trimmed(line.substr(verb.size())), options_.machines, "fault");
        Machine& m = machines_[std::stoul(change.name.substr(1)) - 1];
        setFault(m, change.fault, change.text, now);
    } catch (const std::exception& error) {
        // Bad input on the control input ends nothing: it is told and skipped.
        logger_.line(std::string("control: ") + error.what());
        std::fprintf(stderr, "zorva-r74sim: control: %s\n", error.what());
    }
}

int Fleet::run() {
    std::vector<epoll_event> events(256);
    Ns nextTick = monotonicNs() + kTickNs;
    for (;;) {
        Ns now = monotonicNs();
        Ns wakeAt = nextTick;
        for (Machine& m : machines_) {
            if (m.nextAt <= now) pump(m, now);
            wakeAt = std::min(wakeAt, m.nextAt);
        }
        wakeAt = start_ + (wakeAt - start_ + kGridNs - 1) / kGridNs * kGridNs;
        const int timeoutMs =
            wakeAt <= now ? 0 : static_cast<int>((wakeAt - now + kNsPerMs - 1) / kNsPerMs);
        int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errnoText("epoll_wait"));
        }
        now = monotonicNs();
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            const std::uint32_t what = events[i].events;
            if (tag == kSignalTag) {
                if (std::optional<int> status = onSignal()) return *status;
            } else if (tag == kControlTag) {
                readControl(now);
            } else if (tag % 2 == 0) {
                Machine& m = machines_[tag / 2];
                if (m.listener >= 0) accept(m, now);
            } else {
                // A connection closed earlier in this round may have a new one
                // in its place by now: reading that finds nothing, which is harmless.
                Machine& m = machines_[tag / 2];
                if (m.connection < 0) continue;
                if (what & EPOLLOUT) m.nextAt = now;
                if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) receive(m, now);
            }
        }
        if (now >= nextTick) {
            tick(now);
            nextTick = now + kTickNs;
        }
    }
}

} // namespace

int runFleet(const Options& options) {
    Fleet fleet(options);
    return fleet.run();
}

} // namespace r74sim
