// zorva-vault: the program vault for people and scripts. Options and output
// only; the vault itself is the core's (vault/).

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/Error.h"
#include "files/ReadFile.h"
#include "files/SafeWrite.h"
#include "vault/Identity.h"
#include "vault/Program.h"
#include "vault/VaultError.h"
#include "vault/VaultJson.h"
#include "vaultcli/Options.h"
#include "vaultcli/Output.h"

namespace {

using namespace zorva::vault;

// A newline is added only to non-empty text that lacks one. Blocks already ending in '\n', such as
// comparisonText's, are not doubled, and an empty string prints nothing.
void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
}

std::vector<MachineName> names(const std::vector<std::string>& args, std::size_t from = 0) {
    std::vector<MachineName> out;
    for (std::size_t i = from; i < args.size(); ++i)
        out.emplace_back(args[i]);
    return out;
}

// Reading one byte past the limit is enough to tell an oversized file without reading all of it.
// BadInput then maps to exit status 1 through exitFor.
std::string readProgram(const std::string& path) {
    std::string bytes = zorva::readFileStart(path, MaxProgramBytes + 1);
    if (bytes.size() > MaxProgramBytes)
        fail(BadInput,
             path + " is larger than any program (" + std::to_string(MaxProgramBytes) + " bytes)");
    return bytes;
}

// The arguments a[0], a[1] and a[2] are indexed without checks, so each command relies on
// parseVaultOptions having given it its argument count.
int run(const VaultOptions& o) {
    const auto& a = o.args;
    if (o.command == "textconv") {
        print(textDump(readProgram(a[0])));
        return exitcode::Done;
    }
    // Only init and store make a vault where there is none.
    if (o.command == "release") Vault(o.vault, Vault::Mode::Read);
    const bool writes = o.command == "init" || o.command == "release" || o.command == "store";
    Vault vault(o.vault, writes ? Vault::Mode::Write : Vault::Mode::Read);
    if (o.command == "init") {
        print(o.json ? JsonObject().text("vault", o.vault).str() : "vault " + o.vault + " ready");
        return exitcode::Done;
    }
    if (o.command == "status") {
        std::vector<MachineStatus> statuses;
        if (a.empty()) {
            statuses = vault.status();
        } else {
            for (const MachineName& m : names(a))
                statuses.push_back(vault.status(m));
        }
        // Drift on any listed machine makes the exit status 6, with text or JSON output alike.
        bool drift = false;
        for (const MachineStatus& s : statuses)
            drift = drift || s.drift;
        if (o.json) {
            print(statusJson(statuses));
        } else {
            if (statuses.empty()) print("no machine in " + o.vault);
            for (const MachineStatus& s : statuses)
                print(statusLine(s));
        }
        return drift ? exitcode::Drift : exitcode::Done;
    }
    // Each machine is pushed even after another one fails. PushFailed is reported and sets status
    // 7, while any other error ends the run through main's handler.
    if (o.command == "push") {
        int status = exitcode::Done;
        for (const MachineName& m : names(a)) {
            try {
                vault.push(m, o.remote);
                print(o.json ? JsonObject().text("machine", m.str()).text("pushed", o.remote).str()
                             : "pushed " + m.str() + " to " + o.remote);
            } catch (const zorva::Error& e) {
                if (e.number() != PushFailed) throw;
                std::fprintf(stderr, "zorva-vault: %s\n", e.description().c_str());
                if (o.json)
                    print(
                        JsonObject().text("machine", m.str()).text("error", e.description()).str());
                status = exitcode::Push;
            }
        }
        return status;
    }
    // Every remaining command takes a machine name as its first argument.
    const MachineName machine(a[0]);
    if (o.command == "log") {
        const auto versions = vault.log(machine, o.max);
        if (o.json) {
            print(logJson(machine, versions));
        } else {
            for (const Version& v : versions)
                print(logLine(v));
        }
    } else if (o.command == "show") {
        const Version v = vault.version(machine, a[1]);
        const std::string program = vault.program(machine, v);
        // "-" writes the raw bytes without print's added newline, so the output is exactly the
        // stored program.
        if (o.output == "-") {
            std::fwrite(program.data(), 1, program.size(), stdout);
            return exitcode::Done;
        }
        try {
            zorva::writeFileAtomically(o.output, program);
        } catch (const zorva::Error& e) {
            // A write error is rethrown under Failed, which exitFor maps to status 4, with the
            // path added to the message.
            fail(Failed, "cannot write " + o.output + ": " + e.description());
        }
        print(o.json ? JsonObject()
                           .text("machine", machine.str())
                           .raw("version", toJson(v))
                           .text("file", o.output)
                           .number("bytes", static_cast<std::int64_t>(program.size()))
                           .str()
                     : "wrote " + machine.str() + " version " + v.id.substr(0, 12) + " (" +
                           std::to_string(program.size()) + " bytes) to " + o.output);
    } else if (o.command == "diff") {
        const Comparison c = vault.compare(machine, a[1], a[2]);
        print(o.json ? toJson(machine, c) : comparisonText(machine, c));
    } else if (o.command == "release") {
        // The release is recorded with this process's user and host and the --reason text.
        const Release r = vault.release(machine, a[1], {processUser(), processHost(), o.reason});
        print(o.json ? JsonObject().text("machine", machine.str()).raw("release", toJson(r)).str()
                     : releaseLine(machine, r));
    } else if (o.command == "store") {
        const std::string program = readProgram(a[1]);
        const Stored stored = vault.store(
            machine, program, {o.action, o.port, processUser(), processHost(), o.reason});
        print(o.json ? toJson(machine, stored) : storedLine(machine, stored));
    }
    return exitcode::Done;
}

// Only BadInput and PushFailed have their own statuses; every other error number counts as a vault
// problem.
int exitFor(const zorva::Error& e) {
    switch (e.number()) {
    case BadInput:
        return exitcode::Usage;
    case PushFailed:
        return exitcode::Push;
    default:
        return exitcode::Vault;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // With argc 0 both ends are argv, so the vector is empty instead of skipping a name that is
    // not there.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParsedVaultOptions parsed = parseVaultOptions(args, std::getenv("ZORVA_VAULT"));
    if (!parsed.options) {
        std::fprintf(stderr, "zorva-vault: %s\n", parsed.error.c_str());
        return exitcode::Usage;
    }
    const VaultOptions& o = *parsed.options;
    if (o.help) {
        std::fputs(VaultUsage, stdout);
        return exitcode::Done;
    }
    // An error from run is printed once to stderr. With --json it is also printed on stdout as an
    // object carrying the exit status.
    try {
        return run(o);
    } catch (const zorva::Error& e) {
        const int status = exitFor(e);
        std::fprintf(stderr, "zorva-vault: %s\n", e.description().c_str());
        if (o.json)
            print(JsonObject()
                      .text("command", o.command)
                      .text("error", e.description())
                      .number("exit", status)
                      .str());
        return status;
    }
}
