#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fleet/FleetConfig.h"
#include "fleet/VaultAccess.h"
#include "machine/Machine.h"
#include "vault/Vault.h"

namespace zorva::fleet {

// Makes what a machine runs on: its port and its timers (the front end's).
class PartsMaker {
  public:
    virtual ~PartsMaker() = default;
    virtual std::unique_ptr<MachineParts> parts(const MachineConfig& machine) = 0;
};

// The answer to a request of the service, in the API's terms.
struct Answer {
    enum class Kind {
        Ok,       // here it is
        Accepted, // started; its end comes as an event
        BadInput, // a name, revision or text refused
        NotFound, // no such machine, version or release
        Busy,     // the machine runs a transfer; nothing was queued
        Failed,   // the vault or a file failed
    };
    Answer() = default;
    Answer(Kind k, std::string json) : kind(k), body(std::move(json)) {}
    // A program's bytes, and a name to save them under.
    static Answer programFile(std::string bytes, std::string name) {
        Answer a(Kind::Ok, std::move(bytes));
        a.program = true;
        a.fileName = std::move(name);
        return a;
    }

    Kind kind = Kind::Ok;
    std::string body;     // JSON: a record, or {"error": why}
    bool program = false; // body is a program's bytes instead
    std::string fileName;
};
using Reply = std::function<void(Answer)>;

// The whole shop: the machines by name, each with its link supervised for as
// long as the service runs; the transfers asked of them, stored into the
// vault with the rules of zorva-transfer's vault options; each machine's
// vault status, kept here and refreshed when the service itself stores or
// releases; "backup all", a few machines at a time; and an event for
// everything that happens, for the API's listeners.
class Fleet : private Machine::Listener {
  public:
    struct Clocks {
        std::function<std::int64_t()> steadyMs; // for the machines' timeouts and durations
        std::function<std::int64_t()> wallMs; // milliseconds since 1970 UTC, for records and events
    };
    // sendFolder: where programs to send are written for the machines' Apps.
    Fleet(PartsMaker& maker, VaultAccess& vault, Clocks clocks, std::filesystem::path sendFolder);
    ~Fleet() override;

    // Every event as one JSON object: {"event", "machine", "time", "timeMs", ...}.
    std::function<void(const std::string&)> onEvent;

    // Starts the machines of the first configuration and reads the vault's
    // statuses; statusesLoaded tells when they are in.
    void start(const FleetConfig& config);
    std::function<void()> statusesLoaded;
    // A new configuration: machines added start, removed ones stop, those
    // whose port or settings changed start again, the others go on
    // undisturbed. The vault, the address and the control socket are the
    // service's for its life: a configuration that changes them is refused
    // with Error (ConfigInvalid) and the running one kept.
    struct Changes {
        std::vector<std::string> added, removed, restarted;
        std::size_t unchanged = 0;
    };
    Changes reload(const FleetConfig& config);
    const FleetConfig& config() const { return config_; }

    // The machines and their state: link, transfer, vault status.
    std::string machinesJson() const;
    Answer machine(const std::string& name) const;

    // Actions. user: who asks; empty for the service's own account.
    Answer backup(const std::string& name, const std::string& user);
    // Sends the version a revision names (released by default).
    void send(const std::string& name, const std::string& revision, const std::string& user,
              Reply reply);
    void release(const std::string& name, const std::string& revision, const std::string& reason,
                 const std::string& user, Reply reply);
    // Backs the machines named up (all when none is), at most
    // backups-at-once at a time; each machine's result as its transfer
    // report, then the number that did not end done or unchanged. Says why
    // not, changing nothing, while one runs already or for a name that is no
    // machine of the shop; else "".
    std::string backupAll(std::vector<std::string> names,
                          std::function<void(const std::string& report)> each,
                          std::function<void(int failed)> finished);

    // Readings of the vault.
    void versions(const std::string& name, Reply reply);
    void version(const std::string& name, const std::string& revision, Reply reply);
    void program(const std::string& name, const std::string& revision, Reply reply);
    void compare(const std::string& name, const std::string& a, const std::string& b, Reply reply);

  private:
    enum class Command { Backup, Send };
    struct Job {
        std::uint64_t id = 0; // tells a job from the one before it, for work that ends late
        Command command = Command::Backup;
        std::string user;
        std::string revision; // send: as asked
        std::int64_t askedMs = 0;
        bool ofAll = false; // part of "backup all"
    };
    struct Entry {
        MachineConfig config;
        std::unique_ptr<Machine> machine;
        std::optional<Job> job;
        std::optional<vault::MachineStatus> status; // none while the vault has no version
        std::string lastTransfer;                   // its report, JSON; empty for none yet
    };
    struct AllBackups {
        // Spelled out: clang takes a nested struct with member initializers
        // for one without a default constructor inside its class.
        AllBackups(const std::vector<std::string>& names, std::function<void(const std::string&)> e,
                   std::function<void(int)> f)
            : waiting(names.begin(), names.end()), each(std::move(e)), finished(std::move(f)) {}
        std::deque<std::string> waiting;
        std::set<std::string> running;
        int failed = 0;
        std::function<void(const std::string&)> each;
        std::function<void(int)> finished;
    };

    // Machine::Listener
    void linkChanged(const Machine& m) override;
    void transferStarted(const Machine& m, Direction direction) override;
    void transferProgress(const Machine& m, const Progress& progress) override;
    void transferEnded(const Machine& m, const Machine::Ended& ended) override;

    Entry* find(const std::string& name);
    const Entry* find(const std::string& name) const;
    // The machine of a request, or why there is none.
    const Entry* lookup(const std::string& name, Answer& why) const;
    Job& newJob(Entry& e, Command command, const std::string& user);
    void startMachine(Entry& e);
    // Ends a job with its result: reported, told, and the next of "backup all" started.
    void finishJob(Entry& e, const std::string& result, const std::string& message,
                   const std::string& program, const std::optional<vault::Version>& stored);
    // Stores what a transfer moved, then finishes its job.
    void store(Entry& e, vault::Action action, std::string program);
    void loadStatus(const std::string& name);
    void nextOfAll();
    void tell(const std::string& event, const std::string& machine, const std::string& fields);
    std::string machineJson(const Entry& e) const;
    vault::StoreInfo whoFor(const Entry& e, vault::Action action, const std::string& user) const;
    // Refuses a request for a machine that runs a transfer: told, and said why.
    Answer busy(Entry& e, const char* command);

    PartsMaker& maker_;
    VaultAccess& vault_;
    Clocks clocks_;
    std::filesystem::path sendFolder_;
    FleetConfig config_;
    std::map<std::string, Entry> machines_;
    std::optional<AllBackups> all_;
    std::uint64_t jobs_ = 0;
};

// An Answer for an error of the vault (or any Error): its kind by number, the
// description as {"error"}.
Answer errorAnswer(const Error& e);
Answer errorAnswer(Answer::Kind kind, const std::string& why);

} // namespace zorva::fleet
