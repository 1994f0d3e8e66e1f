/*
 * Parses zorva-vault's arguments into VaultOptions in two passes. The first pass sorts each
 * argument into --json, an option with its value, the command, or a positional argument. The
 * second pass checks the argument count against Arity, each option against Takes, and then what
 * each command requires. Every refusal returns empty options and a message in place of throwing.
 * --help returns at once with help set.
 */
#include "vaultcli/Options.h"

#include <charconv>
#include <map>

namespace zorva::vault {

const char* const VaultUsage = R"(Usage: zorva-vault [--vault DIR] [--json] COMMAND ...

Every version of every machine's program, in a git repository (the vault).

  init                              make an empty vault in DIR
  log NAME [--max N]                NAME's versions, newest first
  show NAME REV -o FILE             write a version's program to FILE (- for stdout)
  diff NAME A B                     compare two versions: comments, bytes that differ
  release NAME REV --reason TEXT    release a version (tag released/NAME/N)
  status [NAME...]                  head, release, drift, last backup (all machines
                                    without NAME); exit 6 when one drifts
  store NAME FILE --action ACTION [--port PORT] [--reason TEXT]
                                    store FILE as NAME's newest version; ACTION is
                                    backup, receive, send or restore
  push NAME... [--remote REMOTE]    push NAME's branch and releases (remote: origin)
  textconv FILE                     a program as text, for git's diff driver

  --vault DIR   the vault (default: $ZORVA_VAULT)
  --json        one JSON object on stdout
  --help        this text

NAME: letters, digits, '-' and '_', at most 64. REV: head, head~N, released,
released/N, or 4 to 40 hex digits of a version's id.
The user and host recorded are ZORVA_USER (else the account's name) and the host's name.
Exit status: 0 done, 1 usage, 4 vault error, 6 drift (status), 7 push refused.
)";

namespace {

// How many arguments each command takes after its name: at least, at most
// (-1: no limit).
const std::map<std::string, std::pair<int, int>> Arity = {
    {"init", {0, 0}},  {"log", {1, 1}},     {"show", {2, 2}},
    {"diff", {3, 3}},  {"release", {2, 2}}, {"status", {0, -1}},
    {"store", {2, 2}}, {"push", {1, -1}},   {"textconv", {1, 1}},
};

// The options each command takes, besides --vault, --json and --help.
const std::map<std::string, std::vector<std::string>> Takes = {
    {"log", {"--max"}},        {"show", {"-o"}},
    {"release", {"--reason"}}, {"store", {"--action", "--port", "--reason"}},
    {"push", {"--remote"}},
};

// Commands without an entry in Takes (init, diff, status, textconv) take no option beyond the
// common ones.
bool takes(const std::string& command, const std::string& option) {
    const auto it = Takes.find(command);
    if (it == Takes.end()) return false;
    for (const std::string& o : it->second)
        if (o == option) return true;
    return false;
}

} // namespace

ParsedVaultOptions parseVaultOptions(const std::vector<std::string>& args,
                                     const char* vaultFromEnvironment) {
    VaultOptions o;
    // The environment gives the default; a --vault option overrides it, because the options are
    // applied after the scan.
    if (vaultFromEnvironment) o.vault = vaultFromEnvironment;
    std::map<std::string, std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help wins over everything, even an unknown command or a bad count: "bogus --help"
        // returns help with no error.
        if (a == "--help" || a == "-h") {
            o.help = true;
            return {o, {}};
        }
        if (a == "--json") {
            o.json = true;
        } else if (a.size() > 1 && a[0] == '-') {
            if (i + 1 == args.size()) return {{}, a + " needs a value"};
            given[a] = args[++i];
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.args.push_back(a);
        }
    }
    if (o.command.empty()) return {{}, "no command (zorva-vault --help lists them)"};
    const auto arity = Arity.find(o.command);
    if (arity == Arity.end())
        return {{}, "unknown command '" + o.command + "' (zorva-vault --help lists them)"};
    // For example, push with no names gives "push takes 1 or more argument(s), not 0", and log
    // with two gives "log takes 1 argument(s), not 2".
    const auto [least, most] = arity->second;
    const int count = static_cast<int>(o.args.size());
    if (count < least || (most >= 0 && count > most))
        return {{},
                o.command + " takes " +
                    (least == most ? std::to_string(least)
                     : most < 0    ? std::to_string(least) + " or more"
                                   : std::to_string(least) + " to " + std::to_string(most)) +
                    " argument(s), not " + std::to_string(count)};
    // The map holds options sorted by name, so with several wrong options the alphabetically first
    // is reported, not the first one typed. --vault is accepted by every command.
    for (const auto& [option, value] : given) {
        if (option == "--vault") {
            o.vault = value;
        } else if (!takes(o.command, option)) {
            return {{}, o.command + " takes no option " + option};
        } else if (option == "-o") {
            o.output = value;
        } else if (option == "--reason") {
            o.reason = value;
        } else if (option == "--port") {
            o.port = value;
        } else if (option == "--remote") {
            o.remote = value;
        } else if (option == "--action") {
            const auto action = parseAction(value);
            if (!action)
                return {{}, "--action '" + value + "' is none of backup, receive, send, restore"};
            o.action = *action;
        } else if (option == "--max") {
            std::size_t n = 0;
            // The whole value must parse as a count. "10x", "-1", an empty value, a value too
            // large for size_t and 0 are all refused, so the command line cannot ask for "all" the
            // way log's max = 0 does.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || end != value.data() + value.size() || n == 0)
                return {{}, "--max '" + value + "' is not a number of versions"};
            o.max = n;
        }
    }
    if (o.command == "show" && o.output.empty()) return {{}, "show needs -o FILE (- for stdout)"};
    if (o.command == "release" && o.reason.empty()) return {{}, "release needs --reason TEXT"};
    // --action has no empty value to test in o, so its presence is checked in given.
    if (o.command == "store" && !given.count("--action"))
        return {{}, "store needs --action (backup, receive, send or restore)"};
    // textconv works on a file alone and needs no vault. Any other command stops here when neither
    // --vault nor ZORVA_VAULT gave one; an empty ZORVA_VAULT counts as none.
    if (o.command != "textconv" && o.vault.empty())
        return {{}, "no vault: give --vault DIR or set ZORVA_VAULT"};
    return {o, {}};
}

} // namespace zorva::vault
