// zorva-r74sim's machines on TCP, run as the program it is and reached over
// loopback connections, in real time.

#include "r74sim/SimFrames.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

using namespace r74sim;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const Bytes kPollFrame{0xAA, 0x05, 0x00, 0x00, 0xFF, 0x51};
const Bytes kRequestFrame{0xAA, 0x20, 0x00, 0x00, 0xFF, 0x36};
const Bytes kAckFrame{0xAA, 0x06, 0x00, 0x00, 0xFF, 0x50};

double secondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double>(end - start).count();
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A scratch folder of the test's own.
struct Scratch {
    fs::path dir;
    Scratch() {
        char name[] = "/tmp/r74fleet.XXXXXX";
        dir = mkdtemp(name);
    }
    ~Scratch() { fs::remove_all(dir); }
};

// The simulator as a child process, its standard input a pipe for control
// lines and its standard error kept in a file.
class Simulator {
  public:
    // openFiles: the child's limit of open files, soft and hard; 0 leaves it.
    Simulator(const fs::path& dir, const std::vector<std::string>& args, rlim_t openFiles = 0)
        : errors_(dir / "stderr.txt") {
        int control[2];
        if (pipe2(control, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(control[0], STDIN_FILENO);
            int out = open("/dev/null", O_WRONLY);
            int err = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            if (openFiles) {
                rlimit limit{openFiles, openFiles};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            std::vector<char*> argv{const_cast<char*>(ZORVA_R74SIM)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(ZORVA_R74SIM, argv.data());
            _exit(127);
        }
        close(control[0]);
        control_ = control[1];
    }
    ~Simulator() {
        if (control_ >= 0) close(control_);
        if (!stop()) {
            kill(pid_, SIGKILL);
            finished(3000);
        }
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void control(const std::string& line) const {
        const std::string text = line + "\n";
        ASSERT_EQ(write(control_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Ends it as a service manager would; its exit status, once it has ended.
    std::optional<int> stop() {
        if (!status_) kill(pid_, SIGTERM);
        return exitStatus(3000);
    }
    // Its exit status once it has ended within ms.
    std::optional<int> exitStatus(int ms) {
        finished(ms);
        return status_;
    }
    std::string errors() const { return readText(errors_); }

  private:
    bool finished(int ms) {
        return waitUntil(
            [&] {
                int status = 0;
                if (status_) return true;
                if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            },
            ms);
    }

    fs::path errors_;
    pid_t pid_ = -1;
    int control_ = -1;
    std::optional<int> status_;
};

// "NAME PORT" lines, once the simulator has written them.
std::map<std::string, int> portsOf(const fs::path& file) {
    std::map<std::string, int> ports;
    if (!waitUntil([&] { return fs::exists(file); }, 5000)) return ports;
    std::istringstream lines(readText(file));
    std::string name;
    int port = 0;
    while (lines >> name >> port)
        ports[name] = port;
    return ports;
}

// -1 with errno set when it cannot connect.
int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A PC on one machine's port: what it received, and when.
struct Pc {
    int fd = -1;
    Bytes received;
    std::optional<Clock::time_point> firstAt, lastAt;
    bool closed = false;

    explicit Pc(int port) : fd(connectTo(port)) {}
    ~Pc() {
        if (fd >= 0) close(fd);
    }
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    void send(const Bytes& bytes) const {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void forget() {
        received.clear();
        firstAt.reset();
        lastAt.reset();
    }
};

// Reads what comes to the PCs until done() or ms have passed; true when done.
bool collect(const std::vector<Pc*>& pcs, int ms, const std::function<bool()>& done = nullptr) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done && done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return false;
        std::vector<pollfd> fds;
        for (Pc* pc : pcs)
            fds.push_back({pc->closed ? -1 : pc->fd, POLLIN, 0});
        poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        const auto now = Clock::now();
        for (std::size_t i = 0; i < pcs.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::uint8_t buffer[65536];
            ssize_t n = read(pcs[i]->fd, buffer, sizeof buffer);
            if (n <= 0) {
                pcs[i]->closed = true;
                continue;
            }
            pcs[i]->received.insert(pcs[i]->received.end(), buffer, buffer + n);
            if (!pcs[i]->firstAt) pcs[i]->firstAt = now;
            pcs[i]->lastAt = now;
        }
    }
}

// The upload of a program from a machine: its data frame, worked out here.
Bytes dataFrameOf(const Bytes& program) {
    // Header and program in one go: GCC 12 misreads an insert after a
    // four-byte initializer list as a write past it (-Warray-bounds).
    Bytes frame(4 + program.size());
    frame[0] = 0xAA;
    frame[1] = 0x40;
    frame[2] = static_cast<std::uint8_t>((program.size() - 16) >> 8);
    frame[3] = static_cast<std::uint8_t>(program.size() - 16);
    std::copy(program.begin(), program.end(), frame.begin() + 4);
    frame.push_back(0x00);
    unsigned sum = 0;
    for (std::uint8_t b : frame)
        sum += b;
    const unsigned trailer = (0x10000 - sum % 0x10000) % 0x10000;
    frame.push_back(static_cast<std::uint8_t>(trailer >> 8));
    frame.push_back(static_cast<std::uint8_t>(trailer));
    return frame;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Five machines: m0001 uploads a program of its own at 9600 bit/s while
// m0004 uploads its demo program at 115200; m0002 is silent from the start,
// m0003 vanishes and comes back, and m0005 is full of noise for a while; the
// uploads stay whole and on time, and the log tells each machine's story.
TEST(R74SimFleet, MachinesKeepTheirOwnRhythmWhileOthersFail) {
    Scratch scratch;
    const fs::path programs = scratch.dir / "programs";
    fs::create_directories(programs);
    Bytes own;
    for (char c : std::string("FLEET PROGRAM 01"))
        own.push_back(static_cast<std::uint8_t>(c));
    for (int i = 0; i < 1000; ++i)
        own.push_back(static_cast<std::uint8_t>(i * 7 + 0xA0));
    std::ofstream(programs / "m0001.R74", std::ios::binary)
        .write(reinterpret_cast<const char*>(own.data()), static_cast<std::streamsize>(own.size()));

    const fs::path log = scratch.dir / "sim.log";
    Simulator sim(scratch.dir, {"--tcp",        "127.0.0.1:0",
                                "--machines",   "5",
                                "--ports",      (scratch.dir / "ports").string(),
                                "--log",        log.string(),
                                "--programs",   programs.string(),
                                "--store",      (scratch.dir / "store").string(),
                                "--baud",       "9600",
                                "--baud-for",   "m0004=115200",
                                "--fault-for",  "m0002=silent",
                                "--noise-rate", "20000"});
    std::map<std::string, int> port = portsOf(scratch.dir / "ports");
    ASSERT_EQ(port.size(), 5u) << sim.errors();

    std::map<std::string, std::unique_ptr<Pc>> pc;
    for (const auto& [name, number] : port) {
        pc[name] = std::make_unique<Pc>(number);
        ASSERT_GE(pc[name]->fd, 0) << name;
    }
    auto all = [&] {
        std::vector<Pc*> list;
        for (auto& [name, p] : pc)
            list.push_back(p.get());
        return list;
    };

    // Every machine but the silent one answers a poll with an ACK.
    for (auto& [name, p] : pc)
        p->send(kPollFrame);
    collect(all(), 2000, [&] {
        return pc["m0001"]->received.size() >= 6 && pc["m0003"]->received.size() >= 6 &&
               pc["m0004"]->received.size() >= 6 && pc["m0005"]->received.size() >= 6;
    });
    collect(all(), 200);
    for (const char* name : {"m0001", "m0003", "m0004", "m0005"})
        EXPECT_EQ(pc[name]->received, kAckFrame) << name;
    EXPECT_TRUE(pc["m0002"]->received.empty());
    for (auto& [name, p] : pc)
        p->forget();

    // Two uploads at once, each at its machine's speed.
    const auto requested = Clock::now();
    pc["m0001"]->send(kRequestFrame);
    pc["m0004"]->send(kRequestFrame);

    // Meanwhile m0003 vanishes: its connection ends, and its port refuses.
    sim.control("fault m0003=vanished");
    EXPECT_TRUE(collect(all(), 2000, [&] { return pc["m0003"]->closed; }));
    EXPECT_LT(connectTo(port["m0003"]), 0);
    EXPECT_EQ(errno, ECONNREFUSED);

    // Bad control lines are told and change nothing.
    sim.control("fault m0009=silent");
    sim.control("fault m0001=hangup:5");
    sim.control("vanish m0001");

    // m0005 is full of noise: 20000 bytes a second.
    sim.control("fault m0005=noise");
    collect(all(), 400);
    EXPECT_GT(pc["m0005"]->received.size(), 2000u);

    // m0003 comes back, and answers.
    sim.control("fault m0003=none");
    std::unique_ptr<Pc> back;
    EXPECT_TRUE(waitUntil(
        [&] {
            back = std::make_unique<Pc>(port["m0003"]);
            return back->fd >= 0;
        },
        2000));
    ASSERT_GE(back->fd, 0);
    back->send(kPollFrame);
    EXPECT_TRUE(collect({back.get()}, 2000, [&] { return back->received.size() >= 6; }));
    EXPECT_EQ(back->received, kAckFrame);

    // The noise stops; what was on its way is read, then nothing more comes.
    sim.control("fault m0005=none");
    ASSERT_TRUE(waitUntil(
        [&] { return readText(log).find("m0005 fault now none") != std::string::npos; }, 2000));
    collect(all(), 200);
    pc["m0005"]->forget();
    collect(all(), 300);
    EXPECT_TRUE(pc["m0005"]->received.empty()) << pc["m0005"]->received.size() << " bytes";

    // The silent machine is still silent.
    pc["m0002"]->send(kPollFrame);

    // Both uploads whole, byte for byte, and each at its own speed: no faster
    // than its line, and not much later.
    struct Upload {
        const char* name;
        Bytes frame;
        double baud;
    } uploads[] = {{"m0001", dataFrameOf(own), 9600},
                   {"m0004", dataFrameOf(demoProgram(4)), 115200}};
    collect(all(), 6000, [&] {
        return pc["m0001"]->received.size() >= uploads[0].frame.size() &&
               pc["m0004"]->received.size() >= uploads[1].frame.size();
    });
    collect(all(), 200);
    for (const Upload& upload : uploads) {
        SCOPED_TRACE(upload.name);
        Pc& p = *pc[upload.name];
        EXPECT_EQ(p.received, upload.frame);
        ASSERT_TRUE(p.firstAt && p.lastAt);
        const double line = static_cast<double>(upload.frame.size()) * 10 / upload.baud;
        const double byte = 10 / upload.baud;
        // From the first byte to the last the line carries all but one; the
        // wake-ups, gathered on a 5 ms grid, may bring the first one late.
        EXPECT_GE(secondsSince(*p.firstAt, *p.lastAt), line - byte - 0.010);
        EXPECT_LE(secondsSince(requested, *p.lastAt), 0.020 + line + 0.5);
    }
    EXPECT_TRUE(pc["m0002"]->received.empty());

    // A second PC on a machine takes the first one's place.
    Pc second(port["m0004"]);
    ASSERT_GE(second.fd, 0);
    EXPECT_TRUE(collect({pc["m0004"].get()}, 2000, [&] { return pc["m0004"]->closed; }));
    second.send(kPollFrame);
    EXPECT_TRUE(collect({&second}, 2000, [&] { return second.received.size() >= 6; }));
    EXPECT_EQ(second.received, kAckFrame);

    // The log: a line per event, each headed by the time to the millisecond
    // and the machine's name.
    const std::string text = readText(log);
    std::istringstream lines(text);
    const std::regex machineLine(R"(\d\d:\d\d:\d\d\.\d\d\d m000[1-5] .*)");
    std::size_t machineLines = 0;
    for (std::string line; std::getline(lines, line);)
        machineLines += std::regex_match(line, machineLine);
    EXPECT_GT(machineLines, 30u);
    for (const std::string& part : {
             std::string("m0001 on 127.0.0.1:") + std::to_string(port["m0001"]) + ", program " +
                 (programs / "m0001.R74").string() + " 1016 bytes \"FLEET PROGRAM 01\", 9600 bit/s",
             std::string("m0002 on 127.0.0.1:") + std::to_string(port["m0002"]) +
                 ", program demo 21793 bytes \"ZORVA DEMO 0002 \", 9600 bit/s, answer delay 20 "
                 "ms, fault silent",
             std::string("m0004 on 127.0.0.1:") + std::to_string(port["m0004"]) +
                 ", program demo 21793 bytes \"ZORVA DEMO 0004 \", 115200 bit/s",
             std::string("m0001 <- upload request AA 20 00 00 FF 36"),
             std::string("m0001 -> data frame 1023 bytes (Delka 1000)"),
             std::string("m0004 -> data frame 21800 bytes (Delka 21777)"),
             std::string("m0003 connection closed: the machine vanished"),
             std::string("m0003 port ") + std::to_string(port["m0003"]) + " closed",
             std::string("m0003 back: listening on 127.0.0.1:") + std::to_string(port["m0003"]),
             std::string("m0005 fault now noise"),
             std::string("control: fault: there is no machine 'm0009'"),
             std::string("control: fault m0001=hangup:5: hangup ends the pseudo-terminal"),
             std::string("control: 'vanish m0001' is not a control line"),
             std::string("m0004 connection closed: a new one from 127.0.0.1:"),
         })
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_EQ(count(text, "m0002 <- poll AA 05 00 00 FF 51, not answered (fault silent)"), 2u);
    EXPECT_EQ(count(text, "m0003 connected from"), 2u);
    EXPECT_EQ(count(text, "-> ACK"), 6u);
    EXPECT_EQ(sim.exitStatus(0), std::nullopt) << "bad control lines ended it";
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(count(sim.errors(), "\n"), 3u) << sim.errors();
    EXPECT_EQ(count(sim.errors(), "zorva-r74sim: control: "), 3u) << sim.errors();
}

// What keeps the simulator from starting is said on its standard error, with
// the exit status of its kind.
TEST(R74SimFleet, StartsThatCannotBeRefusedClearly) {
    // A port held here.
    int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(held, 1), 0);
    socklen_t size = sizeof address;
    getsockname(held, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string heldPort = std::to_string(ntohs(address.sin_port));

    struct Case {
        std::vector<std::string> args;
        rlim_t openFiles;
        int status;
        std::string message;
    } cases[] = {
        {{"--tcp", "127.0.0.1:" + heldPort}, 0, 2, "m0001 cannot listen on 127.0.0.1:" + heldPort},
        {{"--tcp", "localhost:0"}, 0, 2, "'localhost' is not an IPv4 address"},
        {{"--tcp", "127.0.0.1:0", "--machines", "100"},
         64,
         1,
         "100 machines need 216 open files (a listening socket and a connection each), but this "
         "process may open only 64"},
        {{"--tcp", "127.0.0.1:0", "--programs", "/nonexistent"}, 0, 2, "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Scratch scratch;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--ports", (scratch.dir / "ports").string()});
        Simulator sim(scratch.dir, args, c.openFiles);
        EXPECT_EQ(sim.exitStatus(5000), c.status);
        EXPECT_NE(sim.errors().find(c.message), std::string::npos) << sim.errors();
        EXPECT_FALSE(fs::exists(scratch.dir / "ports"));
    }
    close(held);
}

} // namespace
