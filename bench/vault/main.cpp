// The program vault's benchmark tools, run by bench/vault.sh:
//
//   zorva-bench-vault fixture BASE.R74 MACHINES VERSIONS
//       writes a git fast-import stream of MACHINES machines with VERSIONS
//       versions each, and releases, laid out exactly as the vault lays out
//       its own (the same message builders), to stdout
//   zorva-bench-vault same-as-store BASE.R74 DIR
//       stores a small history of the same kind through the vault into DIR
//       and writes the fast-import stream of it to stdout, so that the script
//       can see both give the same commits
//   zorva-bench-vault store-times BASE.R74 DIR N
//       times N stores of changed programs and N of unchanged ones into DIR,
//       in this process, as zorva-transfer will store after a transfer
//
// Times are UTC (run with TZ=UTC): the stream's offset is +0000.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Error.h"
#include "vault/Program.h"
#include "vault/Vault.h"

namespace {

using namespace zorva::vault;

// One step of a history: a store, or a release of the version just stored.
struct Step {
    std::string machine;
    std::int64_t time = 0;
    bool release = false;
    std::string program; // a store's
    StoreInfo store;
    ReleaseInfo releaseInfo;
    int releaseNumber = 0;
};

// Machine m's program at version v: the base with its own comment and a few
// bytes changed at each version, as edits at a control change a few values.
class History {
  public:
    History(std::string base, int machines, int versions)
        : base_(std::move(base)), machines_(machines), versions_(versions) {
        base_.resize(std::max<std::size_t>(base_.size(), 16 + 1024), '\0');
    }

    // Calls f with each step in order: a machine's versions one after another.
    template <class F> void each(F f) const {
        const std::int64_t start = 1'800'000'000;
        for (int m = 0; m < machines_; ++m) {
            char name[32];
            std::snprintf(name, sizeof name, "m%04d", m);
            std::string program = base_;
            unsigned seed = 12345u + static_cast<unsigned>(m) * 7919u;
            const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
            for (std::size_t i = 16; i < program.size(); i += 97)
                program[i] = static_cast<char>(program[i] + m); // each machine its own program
            int releases = 0;
            for (int v = 0; v < versions_; ++v) {
                std::string comment = std::string(name) + " V" + std::to_string(v);
                comment.resize(16, ' ');
                program.replace(0, 16, comment);
                for (int k = 0; k < 4; ++k) {
                    const std::size_t at = 16 + (next() >> 8) % (program.size() - 16);
                    program[at] = static_cast<char>(program[at] + 1 + (next() >> 8) % 255);
                }
                Step s;
                s.machine = name;
                s.time = start + (static_cast<std::int64_t>(m) * versions_ + v) * 60;
                s.program = program;
                s.store = {v % 3 == 0 ? Action::Receive : Action::Backup, "COM1", "anna", "pc1",
                           v % 3 == 0 ? "new wheel" : ""};
                f(s);
                // Releases along the way; even machines release their last
                // version too, so half of them drift.
                const bool last = v == versions_ - 1;
                if ((v + 1) % std::max(1, versions_ * 3 / 10) == 0 || (last && m % 2 == 0)) {
                    Step r;
                    r.machine = name;
                    r.time = s.time + 30;
                    r.release = true;
                    r.releaseInfo = {"boss", "office", "trial run passed"};
                    r.releaseNumber = ++releases;
                    f(r);
                }
            }
        }
    }

  private:
    std::string base_;
    int machines_;
    int versions_;
};

// Writes a history as git fast-import commands, as the vault would commit it.
class StreamWriter {
  public:
    explicit StreamWriter(std::FILE* out) : out_(out) {}
    void operator()(const Step& s) {
        const MachineName machine(s.machine);
        if (s.release) {
            const ReleaseInfo info = checkedReleaseInfo(s.releaseInfo);
            data("tag released/" + s.machine + "/" + std::to_string(s.releaseNumber) +
                     "\nfrom :" + std::to_string(mark_) + "\ntagger " + who(info.user, info.host) +
                     " " + std::to_string(s.time) + " +0000\n",
                 releaseMessage(machine, s.releaseNumber, info, lastComment_));
            return;
        }
        const StoreInfo info = checkedStoreInfo(s.store);
        const std::string message =
            versionMessage(machine, info, commentText(s.program), sha256Hex(s.program));
        Version v;
        readVersionMessage(message, v);
        lastComment_ = v.comment;
        data("commit refs/heads/machines/" + s.machine + "\nmark :" + std::to_string(++mark_) +
                 "\ncommitter " + who(info.user, info.host) + " " + std::to_string(s.time) +
                 " +0000\n",
             message);
        data("M 100644 inline program.R74\n", s.program);
        std::fputs("\n", out_);
    }

  private:
    static std::string who(const std::string& user, const std::string& host) {
        return user + " <" + user + "@" + host + ">";
    }
    void data(const std::string& head, const std::string& bytes) {
        std::fputs(head.c_str(), out_);
        std::fprintf(out_, "data %zu\n", bytes.size());
        std::fwrite(bytes.data(), 1, bytes.size(), out_);
        std::fputs("\n", out_);
    }
    std::FILE* out_;
    int mark_ = 0;
    std::string lastComment_;
};

std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zorva-bench-vault: cannot read %s\n", path);
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void printTimes(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s %.2f %.2f\n", what, ms[ms.size() / 2], ms.back());
}

int storeTimes(const std::string& base, const char* dir, int n) {
    Vault vault(dir, Vault::Mode::Write);
    const MachineName machine("bench");
    std::vector<double> changed, unchanged;
    std::string last;
    History(base, 1, n).each([&](const Step& s) {
        if (s.release) return;
        const auto start = std::chrono::steady_clock::now();
        vault.store(machine, s.program, s.store);
        changed.push_back(milliseconds(std::chrono::steady_clock::now() - start));
        last = s.program;
    });
    for (int i = 0; i < n; ++i) {
        const auto start = std::chrono::steady_clock::now();
        vault.store(machine, last, {Action::Backup, "COM1", "anna", "pc1", ""});
        unchanged.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    }
    printTimes("changed", changed);
    printTimes("unchanged", unchanged);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        static char buffer[1 << 20];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        if (mode == "fixture" && argc == 5) {
            StreamWriter writer(stdout);
            History(readAll(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])).each(writer);
            return 0;
        }
        if (mode == "same-as-store" && argc == 4) {
            std::int64_t now = 0;
            Vault vault(argv[3], Vault::Mode::Write, [&now] { return now; });
            StreamWriter writer(stdout);
            History(readAll(argv[2]), 3, 7).each([&](const Step& s) {
                now = s.time;
                if (s.release)
                    vault.release(MachineName(s.machine), "head", s.releaseInfo);
                else
                    vault.store(MachineName(s.machine), s.program, s.store);
                writer(s);
            });
            return 0;
        }
        if (mode == "store-times" && argc == 5)
            return storeTimes(readAll(argv[2]), argv[3], std::atoi(argv[4]));
    } catch (const zorva::Error& e) {
        std::fprintf(stderr, "zorva-bench-vault: %s\n", e.description().c_str());
        return 1;
    }
    std::fprintf(stderr, "usage: zorva-bench-vault fixture BASE.R74 MACHINES VERSIONS\n"
                         "       zorva-bench-vault same-as-store BASE.R74 DIR\n"
                         "       zorva-bench-vault store-times BASE.R74 DIR N\n");
    return 1;
}
