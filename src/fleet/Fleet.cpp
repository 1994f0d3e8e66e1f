/*
 * Runs one Machine per configured machine and turns requests into transfers whose results go to
 * the vault. Each Entry keeps a machine's configuration, its Machine, at most one Job, its last
 * vault status and its last transfer report. Vault work runs through askVault as a work function
 * plus a completion that runs later, so completions look the entry up again by name and, where a
 * job matters, check its id. Machine events come back through the Listener calls; a transfer that
 * ends done is stored, and finishJob writes the report, emits an event and, for backup-all, starts
 * the next machine.
 */
#include "fleet/Fleet.h"

#include "texts/Printable.h"
#include "vault/Identity.h"
#include "vault/Program.h"
#include "vault/VaultJson.h"

namespace zorva::fleet {

using vault::JsonObject;

namespace {

// True gives "send", false gives "backup".
const char* commandName(bool send) {
    return send ? "send" : "backup";
}

// A version and its program, read from the vault.
using VersionProgram = std::pair<vault::Version, std::string>;
// Name and revision are captured by value, since the function runs later against the vault: the
// revision is resolved to a version, then that version's program is read. Both send and program
// use it.
std::function<VersionProgram(vault::Vault&)> readProgram(const std::string& name,
                                                         const std::string& revision) {
    return [name, revision](vault::Vault& v) {
        const vault::MachineName machine(name);
        vault::Version version = v.version(machine, revision);
        std::string program = v.program(machine, version);
        return VersionProgram{std::move(version), std::move(program)};
    };
}

// Anything but Receive is called "send".
const char* directionName(Direction d) {
    return d == Direction::Receive ? "receive" : "send";
}

// The fields of a JSON object, without its braces: to go into another.
std::string fieldsOf(const std::string& object) {
    // Drops the first and last character. For example {"a":1} gives "a":1, and an object of two
    // characters or fewer, such as {}, gives nothing.
    return object.size() > 2 ? object.substr(1, object.size() - 2) : std::string();
}

} // namespace

// The answer body is an object with the single field "error".
Answer errorAnswer(Answer::Kind kind, const std::string& why) {
    return {kind, JsonObject().text("error", why).str()};
}

// Only the vault's own BadInput and NotFound keep their kind; every other error, from the vault or
// elsewhere, is Failed.
Answer errorAnswer(const Error& e) {
    Answer::Kind kind = Answer::Kind::Failed;
    if (e.source() == vault::Source && e.number() == vault::BadInput) kind = Answer::Kind::BadInput;
    if (e.source() == vault::Source && e.number() == vault::NotFound) kind = Answer::Kind::NotFound;
    return errorAnswer(kind, e.description());
}

// Only stores its parts: no machine runs until start.
Fleet::Fleet(PartsMaker& maker, VaultAccess& vault, Clocks clocks, std::filesystem::path sendFolder)
    : maker_(maker), vault_(vault), clocks_(std::move(clocks)), sendFolder_(std::move(sendFolder)) {
}

// The listener is cleared first, so neither backup-all nor the machines being destroyed can raise
// an event.
Fleet::~Fleet() {
    // The machines go first, quietly: nobody listens any more.
    onEvent = nullptr;
    all_.reset();
    for (auto& [name, e] : machines_)
        e.machine.reset();
}

// ---------------------------------------------------------------- machines

Fleet::Entry* Fleet::find(const std::string& name) {
    // Null for a name not in the fleet. The pointer stays valid until that entry is erased, which
    // reload does.
    const auto it = machines_.find(name);
    return it == machines_.end() ? nullptr : &it->second;
}

const Fleet::Entry* Fleet::find(const std::string& name) const {
    const auto it = machines_.find(name);
    return it == machines_.end() ? nullptr : &it->second;
}

// Every machine gets language 1 and port number 1 whatever its configuration, and only its
// settings come from it. Its send file is NAME.R74 in sendFolder_, and the fleet listens to it.
// Assigning the new Machine destroys any earlier one in the entry.
void Fleet::startMachine(Entry& e) {
    Configuration c;
    c.language = 1; // the English texts of the link's state
    c.port = 1;     // the parts' port opens the machine's port by that number
    c.settings = e.config.settings;
    e.machine = std::make_unique<Machine>(e.config.name, maker_.parts(e.config), c,
                                          sendFolder_ / (e.config.name + ".R74"),
                                          static_cast<Machine::Listener&>(*this), clocks_.steadyMs);
    e.machine->start();
}

// The machines start at once, and their vault statuses follow later. A vault failure becomes a
// vaultError event, and statusesLoaded is called either way.
void Fleet::start(const FleetConfig& config) {
    config_ = config;
    for (const MachineConfig& m : config_.machines) {
        // A name listed twice shares one entry: the later configuration wins and its machine
        // replaces the first.
        Entry& e = machines_[m.name];
        e.config = m;
        startMachine(e);
    }
    askVault<std::vector<vault::MachineStatus>>(
        vault_, [](vault::Vault& v) { return v.status(); },
        [this](VaultResult<std::vector<vault::MachineStatus>>& r) {
            if (r.value) {
                for (vault::MachineStatus& s : *r.value)
                    if (Entry* e = find(s.machine)) e->status = std::move(s);
            } else {
                tell("vaultError", "", JsonObject().text("message", r.error->description()).str());
            }
            if (statusesLoaded) statusesLoaded();
        });
}

Fleet::Changes Fleet::reload(const FleetConfig& config) {
    // These settings need a restart. Every check runs before any machine is touched, so a
    // difference throws ConfigInvalid and leaves the fleet exactly as it was.
    const auto keep = [](const char* what, const std::string& was, const std::string& is) {
        if (was != is)
            throw Error(ConfigInvalid, ConfigSource,
                        std::string(what) + " \"" + is + "\" differs from the running \"" + was +
                            "\": it changes only when the service starts again");
    };
    keep("vault", config_.vault, config.vault);
    keep("listen", config_.listenHost + ":" + std::to_string(config_.listenPort),
         config.listenHost + ":" + std::to_string(config.listenPort));
    keep("control", config_.control, config.control);
    keep("users", config_.usersFile, config.usersFile);
    keep("tls-certificate", config_.tlsCertificate, config.tlsCertificate);
    keep("tls-key", config_.tlsKey, config.tlsKey);
    // The flag is compared as text, "on-purpose" or empty.
    keep("plain-http", config_.plainHttpOnPurpose ? "on-purpose" : "",
         config.plainHttpOnPurpose ? "on-purpose" : "");

    Changes changes;
    std::set<std::string> wanted;
    for (const MachineConfig& m : config.machines)
        wanted.insert(m.name);
    // First pass: a machine missing from the new configuration has its job stopped, which reports
    // it and counts it for backup-all, before its entry goes.
    for (auto it = machines_.begin(); it != machines_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        Entry& e = it->second;
        // Called while the entry still exists, because finishJob reads it and may start the next
        // backup of all.
        if (e.job) finishJob(e, "stopped", "the machine left the configuration", {}, {});
        changes.removed.push_back(it->first);
        it = machines_.erase(it);
    }
    for (const MachineConfig& m : config.machines) {
        Entry* e = find(m.name);
        if (!e) {
            Entry& added = machines_[m.name];
            added.config = m;
            startMachine(added);
            // A machine added on reload loads its vault status on its own; start loaded all of
            // them at once.
            loadStatus(m.name);
            changes.added.push_back(m.name);
        } else if (!e->config.sameLink(m)) {
            if (e->job) finishJob(*e, "stopped", "the machine's port or settings changed", {}, {});
            e->machine.reset();
            e->config = m;
            startMachine(*e);
            changes.restarted.push_back(m.name);
        } else {
            e->config = m;
            ++changes.unchanged;
        }
    }
    // Replaced last, so machinesJson lists the machines in the new order.
    config_ = config;
    // Each name is quoted as a JSON string, so the event holds arrays such as ["a","b"].
    const auto names = [](const std::vector<std::string>& list) {
        std::vector<std::string> quoted;
        for (const std::string& n : list)
            quoted.push_back(vault::jsonString(n));
        return vault::jsonArray(quoted);
    };
    tell("reloaded", "",
         JsonObject()
             .raw("added", names(changes.added))
             .raw("removed", names(changes.removed))
             .raw("restarted", names(changes.restarted))
             .number("unchanged", static_cast<std::int64_t>(changes.unchanged))
             .str());
    return changes;
}

// The answer may come after the machine has gone, so the entry is looked up again. A failure
// leaves the old status without a word.
void Fleet::loadStatus(const std::string& name) {
    askVault<vault::MachineStatus>(
        vault_, [name](vault::Vault& v) { return v.status(vault::MachineName(name)); },
        [this, name](VaultResult<vault::MachineStatus>& r) {
            if (Entry* e = find(name)) {
                if (r.value) e->status = std::move(*r.value);
            }
        });
}

// ---------------------------------------------------------------- state

std::string Fleet::machineJson(const Entry& e) const {
    // Every entry in machines_ has a Machine once startMachine has run, so this dereference holds
    // for any entry find returns.
    const Machine& m = *e.machine;
    JsonObject o;
    o.text("machine", e.config.name)
        .text("port", e.config.port)
        .text("settings", e.config.settings)
        .flag("connected", m.inConnection())
        .text("link", m.linkText())
        .text("portError", m.portError());
    if (e.job) {
        JsonObject t;
        t.text("command", commandName(e.job->command == Command::Send));
        const std::optional<Progress> p = m.progress();
        // Progress means bytes are moving. A transfer still pending without progress is waiting
        // for the machine. A job with neither has ended on the machine and waits for the vault to
        // store it.
        t.text("state", p ? "running" : m.transfer() ? "waiting" : "storing");
        t.text("direction", directionName(e.job->command == Command::Send ? Direction::Send
                                                                          : Direction::Receive));
        // Without progress both counts read 0.
        t.number("done", p ? p->done : 0).number("expected", p ? p->expected : 0);
        // Whole seconds since the job was asked, cut down: 1999 ms counts as 1.
        t.number("seconds", (clocks_.steadyMs() - e.job->askedMs) / 1000);
        o.raw("transfer", t.str());
    } else {
        o.null("transfer");
    }
    if (e.lastTransfer.empty())
        o.null("lastTransfer");
    else
        o.raw("lastTransfer", e.lastTransfer);
    if (e.status) {
        // A copy, so that the kept status does not take on the current time.
        vault::MachineStatus s = *e.status;
        s.now = clocks_.wallMs() / 1000;
        o.raw("vault", vault::toJson(s));
    } else {
        o.null("vault");
    }
    return o.str();
}

// Follows the configuration's order and skips a configured name without an entry.
std::string Fleet::machinesJson() const {
    std::vector<std::string> items;
    for (const MachineConfig& m : config_.machines)
        if (const Entry* e = find(m.name)) items.push_back(machineJson(*e));
    return JsonObject().raw("machines", vault::jsonArray(items)).str();
}

// Sets why only on failure. A malformed name is BadInput and shown through printable; a
// well-formed name not in the fleet is NotFound.
const Fleet::Entry* Fleet::lookup(const std::string& name, Answer& why) const {
    if (!vault::isMachineName(name)) {
        // Built a piece at a time: GCC 12 in Release takes a chain of + here
        // for an overlapping copy.
        std::string text = "\"";
        text += printable(name);
        text += "\" is no machine name (1 to 64 letters, digits, '-' and '_')";
        why = errorAnswer(Answer::Kind::BadInput, text);
        return nullptr;
    }
    const Entry* e = find(name);
    // The name passed isMachineName above, so it goes into the text as it is.
    if (!e) why = errorAnswer(Answer::Kind::NotFound, "no machine " + name + " in the shop");
    return e;
}

Answer Fleet::machine(const std::string& name) const {
    Answer why;
    const Entry* e = lookup(name, why);
    return e ? Answer{Answer::Kind::Ok, machineJson(*e)} : why;
}

// Ids come from a counter that only grows, the first being 1, so a stale completion can never
// match a later job. Any job already in the entry is replaced, so callers check first.
Fleet::Job& Fleet::newJob(Entry& e, Command command, const std::string& user) {
    e.job = Job{++jobs_, command, user, {}, clocks_.steadyMs(), false};
    return *e.job;
}

// ---------------------------------------------------------------- events

void Fleet::tell(const std::string& event, const std::string& machine, const std::string& fields) {
    // Nothing is built without a listener. The event carries its name, the machine when one is
    // given, ISO time and milliseconds; the fields of the given object are then spliced in before
    // the closing brace.
    if (!onEvent) return;
    const std::int64_t ms = clocks_.wallMs();
    JsonObject o;
    o.text("event", event);
    if (!machine.empty()) o.text("machine", machine);
    o.text("time", vault::isoTime(ms / 1000)).number("timeMs", ms);
    std::string json = o.str();
    const std::string more = fieldsOf(fields);
    // For example {"event":"x","time":"…","timeMs":5} with {"a":1} becomes
    // {"event":"x","time":"…","timeMs":5,"a":1}.
    if (!more.empty()) json.insert(json.size() - 1, "," + more);
    onEvent(json);
}

void Fleet::linkChanged(const Machine& m) {
    tell(m.inConnection() ? "connected" : "disconnected", m.name(),
         JsonObject().text("link", m.linkText()).text("portError", m.portError()).str());
}

// Only a transfer the fleet asked for is reported.
void Fleet::transferStarted(const Machine& m, Direction direction) {
    const Entry* e = find(m.name());
    if (!e || !e->job) return;
    tell("transferStarted", m.name(),
         JsonObject()
             .text("command", commandName(e->job->command == Command::Send))
             .text("direction", directionName(direction))
             .str());
}

// Progress is reported whether or not the fleet holds a job for the machine.
void Fleet::transferProgress(const Machine& m, const Progress& p) {
    tell("progress", m.name(),
         JsonObject()
             .number("done", p.done)
             .number("expected", p.expected)
             .text("direction", directionName(p.direction))
             .str());
}

// ---------------------------------------------------------------- actions

Answer Fleet::busy(Entry& e, const char* command) {
    // A machine busy with no fleet job is said to run a "transfer". A busy event goes out as well
    // as the Busy answer.
    const bool sending = e.job && e.job->command == Command::Send;
    const std::string running = e.job ? commandName(sending) : "transfer";
    tell("busy", e.config.name,
         JsonObject().text("command", command).text("running", running).str());
    return {Answer::Kind::Busy, JsonObject()
                                    .text("error", "busy: a " + running + " runs on " +
                                                       e.config.name + "; nothing was queued")
                                    .text("machine", e.config.name)
                                    .str()};
}

// lookup gives a const entry, so the entry is found again to change it.
Answer Fleet::backup(const std::string& name, const std::string& user) {
    Answer why;
    if (!lookup(name, why)) return why;
    Entry& e = *find(name);
    if (e.job || e.machine->busy()) return busy(e, "backup");
    // The job is taken before the machine is asked, so the events the machine raises find it.
    newJob(e, Command::Backup, user);
    e.machine->receive();
    tell("transferAsked", name, JsonObject().text("command", "backup").str());
    return {Answer::Kind::Accepted, JsonObject()
                                        .text("machine", name)
                                        .text("command", "backup")
                                        .text("state", "waiting")
                                        .str()};
}

void Fleet::send(const std::string& name, const std::string& revision, const std::string& user,
                 Reply reply) {
    Answer why;
    if (!lookup(name, why)) return reply(why);
    Entry& e = *find(name);
    if (e.job || e.machine->busy()) return reply(busy(e, "send"));
    // An empty revision means the released one.
    const std::string rev = revision.empty() ? "released" : revision;
    // Taken now, so that no other request slips in while the vault is read.
    Job& job = newJob(e, Command::Send, user);
    job.revision = rev;
    // The completion checks this id, so a job stopped and replaced while the vault was read never
    // receives this program.
    const std::uint64_t asked = job.id;
    askVault<VersionProgram>(
        vault_, readProgram(name, rev), [this, name, asked, reply](VaultResult<VersionProgram>& r) {
            Entry* e = find(name);
            if (!e || !e->job || e->job->id != asked) {
                return reply(errorAnswer(Answer::Kind::Failed, "the machine has gone meanwhile"));
            }
            if (r.error) {
                // The job is dropped on a vault error, so the machine can take a request again.
                e->job.reset();
                return reply(errorAnswer(*r.error));
            }
            try {
                // The machine may refuse the program with an Error; the job is then dropped as
                // above.
                e->machine->send(r.value->second);
            } catch (const Error& error) {
                e->job.reset();
                return reply(errorAnswer(error));
            }
            tell("transferAsked", name,
                 JsonObject()
                     .text("command", "send")
                     .raw("version", vault::toJson(r.value->first))
                     .str());
            reply({Answer::Kind::Accepted, JsonObject()
                                               .text("machine", name)
                                               .text("command", "send")
                                               .text("state", "waiting")
                                               .raw("version", vault::toJson(r.value->first))
                                               .str()});
        });
}

// No machine lookup here: the vault itself judges the name. An empty user stands for the process's
// user. The status is refreshed only if the machine is still in the fleet.
void Fleet::release(const std::string& name, const std::string& revision, const std::string& reason,
                    const std::string& user, Reply reply) {
    vault::ReleaseInfo info{user.empty() ? vault::processUser() : user, vault::processHost(),
                            reason};
    using Released = std::pair<vault::Release, vault::MachineStatus>;
    askVault<Released>(
        vault_,
        [name, revision, info](vault::Vault& v) {
            const vault::MachineName machine(name);
            vault::Release r = v.release(machine, revision, info);
            return Released{std::move(r), v.status(machine)};
        },
        [this, name, reply](VaultResult<Released>& r) {
            if (r.error) return reply(errorAnswer(*r.error));
            if (Entry* e = find(name)) e->status = r.value->second;
            const std::string release = vault::toJson(r.value->first);
            tell("released", name, JsonObject().raw("release", release).str());
            reply({Answer::Kind::Ok, release});
        });
}

// The configured port and the host are recorded with the user, an empty one standing for the
// process's user.
vault::StoreInfo Fleet::whoFor(const Entry& e, vault::Action action,
                               const std::string& user) const {
    return {action,
            e.config.port,
            user.empty() ? vault::processUser() : user,
            vault::processHost(),
            {}};
}

// Ends on a machine without a fleet job are ignored. An end other than Done is reported with
// whatever program came with it; a Done end, for a send too, is stored first.
void Fleet::transferEnded(const Machine& m, const Machine::Ended& ended) {
    Entry* e = find(m.name());
    if (!e || !e->job) return;
    if (ended.result != MachineResult::Done) {
        finishJob(*e, resultName(ended.result), ended.message, ended.program, {});
        return;
    }
    store(*e, e->job->command == Command::Send ? vault::Action::Send : vault::Action::Backup,
          ended.program);
}

void Fleet::store(Entry& e, vault::Action action, std::string program) {
    const std::string name = e.config.name;
    const vault::StoreInfo info = whoFor(e, action, e.job->user);
    const std::uint64_t job = e.job->id;
    using Stored = std::pair<vault::Stored, vault::MachineStatus>;
    // Shared, so both the work and the completion reach one copy of the program.
    auto bytes = std::make_shared<const std::string>(std::move(program));
    askVault<Stored>(
        vault_,
        [name, info, bytes](vault::Vault& v) {
            const vault::MachineName machine(name);
            vault::Stored stored = v.store(machine, *bytes, info);
            return Stored{std::move(stored), v.status(machine)};
        },
        [this, name, job, bytes, action](VaultResult<Stored>& r) {
            Entry* e = find(name);
            // A job stopped meanwhile, on reload for instance, has already been reported, so this
            // answer is dropped.
            if (!e || !e->job || e->job->id != job) return;
            if (r.error) {
                finishJob(*e, "vault error", r.error->description(), *bytes, {});
                return;
            }
            e->status = r.value->second;
            const vault::Stored& stored = r.value->first;
            tell("stored", name,
                 JsonObject()
                     .flag("committed", stored.committed)
                     .raw("version", vault::toJson(stored.version))
                     .str());
            // A backup equal to the newest version is a backup all the same.
            const bool changed = stored.committed || action == vault::Action::Send;
            // A result of "unchanged" is possible only for a backup that added no new version.
            finishJob(*e, changed ? "done" : "unchanged", {}, *bytes, stored.version);
        });
}

void Fleet::finishJob(Entry& e, const std::string& result, const std::string& message,
                      const std::string& program, const std::optional<vault::Version>& stored) {
    // The job is copied and cleared before anything is reported, so listeners and nextOfAll
    // already find the machine free.
    const Job job = *e.job;
    e.job.reset();
    const bool sent = job.command == Command::Send;
    JsonObject report;
    // A transfer that ended with no program reports empty sha256 and comment.
    report.text("command", commandName(sent))
        .text("machine", e.config.name)
        .text("port", e.config.port)
        .number("bytes", static_cast<std::int64_t>(program.size()))
        .text("sha256", program.empty() ? "" : vault::sha256Hex(program))
        .text("comment", program.empty() ? "" : commentText(program))
        .text("result", result)
        .text("message", message);
    const std::int64_t ms = clocks_.steadyMs() - job.askedMs;
    // Milliseconds as seconds with three decimals: 12345 gives "12.345", 5 gives "0.005".
    report.raw("seconds", std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) +
                              std::to_string(ms % 100 / 10) + std::to_string(ms % 10));
    report.text("time", vault::isoTime(clocks_.wallMs() / 1000));
    if (sent) report.text("revision", job.revision);
    if (stored)
        report.text("version", stored->id);
    else
        report.null("version");
    e.lastTransfer = report.str();
    tell("transferFinished", e.config.name, JsonObject().raw("report", e.lastTransfer).str());
    // Only jobs started by backup-all report to it. Any result but done or unchanged counts as
    // failed, and freeing the slot lets the next machine start.
    if (job.ofAll && all_) {
        if (result != "done" && result != "unchanged") ++all_->failed;
        all_->running.erase(e.config.name);
        if (all_->each) all_->each(e.lastTransfer);
        nextOfAll();
    }
}

// ---------------------------------------------------------------- backup all

std::string Fleet::backupAll(std::vector<std::string> names,
                             std::function<void(const std::string&)> each,
                             std::function<void(int)> finished) {
    // Empty text means started, otherwise the reason. All names are checked before anything is
    // queued, and an empty list means every configured machine, in configuration order.
    if (all_) return "busy: a backup of all machines runs; nothing was queued";
    for (const std::string& name : names)
        if (!find(name)) return "no machine " + printable(name) + " in the shop";
    if (names.empty())
        for (const MachineConfig& m : config_.machines)
            names.push_back(m.name);
    all_.emplace(names, std::move(each), std::move(finished));
    tell("backupAllStarted", "",
         JsonObject().number("machines", static_cast<std::int64_t>(all_->waiting.size())).str());
    // With nothing to back up this finishes at once and calls finished with 0.
    nextOfAll();
    return {};
}

void Fleet::nextOfAll() {
    // Started from inside another machine's events as one ends: every
    // machine's own, so nothing of the one that ended is touched.
    while (all_ && all_->running.size() < static_cast<std::size_t>(config_.backupsAtOnce) &&
           !all_->waiting.empty()) {
        const std::string name = all_->waiting.front();
        all_->waiting.pop_front();
        Entry* e = find(name);
        if (!e) continue; // left the configuration meanwhile
        // A busy machine is not waited for: it counts as failed and is reported through each.
        if (e->job || e->machine->busy()) {
            busy(*e, "backup");
            ++all_->failed;
            if (all_->each)
                all_->each(JsonObject()
                               .text("command", "backup")
                               .text("machine", name)
                               .text("port", e->config.port)
                               .text("result", "busy")
                               .text("message", "a transfer runs; this machine was left out")
                               .str());
            continue;
        }
        backup(name, {});
        // Marked after backup has made the job, so that finishJob routes its result back here.
        e->job->ofAll = true;
        all_->running.insert(name);
    }
    if (all_ && all_->waiting.empty() && all_->running.empty()) {
        // Moved out and cleared before the callbacks, so finished may start another backup of all.
        AllBackups done = std::move(*all_);
        all_.reset();
        tell("backupAllFinished", "", JsonObject().number("failed", done.failed).str());
        if (done.finished) done.finished(done.failed);
    }
}

// ---------------------------------------------------------------- readings

void Fleet::versions(const std::string& name, Reply reply) {
    // The readings go straight to the vault without looking for the machine in the fleet; errors
    // map through errorAnswer.
    askVault<std::string>(
        vault_,
        [name](vault::Vault& v) {
            const vault::MachineName machine(name);
            return vault::logJson(machine, v.log(machine));
        },
        [reply](VaultResult<std::string>& r) {
            reply(r.error ? errorAnswer(*r.error) : Answer{Answer::Kind::Ok, *r.value});
        });
}

void Fleet::version(const std::string& name, const std::string& revision, Reply reply) {
    askVault<std::string>(
        vault_,
        [name, revision](vault::Vault& v) {
            return vault::toJson(v.version(vault::MachineName(name), revision));
        },
        [reply](VaultResult<std::string>& r) {
            reply(r.error ? errorAnswer(*r.error) : Answer{Answer::Kind::Ok, *r.value});
        });
}

void Fleet::program(const std::string& name, const std::string& revision, Reply reply) {
    askVault<VersionProgram>(
        vault_, readProgram(name, revision), [name, reply](VaultResult<VersionProgram>& r) {
            if (r.error) return reply(errorAnswer(*r.error));
            // Named NAME-ID.R74 from the first 12 characters of the version id, or from all of it
            // when shorter.
            reply(Answer::programFile(std::move(r.value->second),
                                      name + "-" + r.value->first.id.substr(0, 12) + ".R74"));
        });
}

void Fleet::compare(const std::string& name, const std::string& a, const std::string& b,
                    Reply reply) {
    askVault<std::string>(
        vault_,
        [name, a, b](vault::Vault& v) {
            const vault::MachineName machine(name);
            return vault::toJson(machine, v.compare(machine, a, b));
        },
        [reply](VaultResult<std::string>& r) {
            reply(r.error ? errorAnswer(*r.error) : Answer{Answer::Kind::Ok, *r.value});
        });
}

} // namespace zorva::fleet
