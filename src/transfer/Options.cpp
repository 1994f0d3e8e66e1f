/*
 * Turns zorva-transfer's arguments into TransferOptions in two passes. The loop takes each option
 * and its value, checks ranges as it goes, and collects everything else as operands. Then the
 * first operand names the command, and the combination of options is checked against it. Any
 * problem ends parsing at once, with a single-line reason and no options. --help ends it with
 * options marked help, whatever follows.
 */
#include "transfer/Options.h"

#include <charconv>

#include "common/Error.h"
#include "port/PortSettings.h"

namespace zorva {

const char* const TransferUsage =
    "Usage: zorva-transfer receive [--dir DIR | -o FILE] [--if-changed] [options]\n"
    "       zorva-transfer receive --vault DIR --machine NAME [--action receive|backup] [options]\n"
    "       zorva-transfer send FILE [--truncate] [--vault DIR --machine NAME] [options]\n"
    "       zorva-transfer send --vault DIR --machine NAME --revision REV [--truncate] [options]\n"
    "       zorva-transfer check [options]\n"
    "Options: --port COMn|DEVICE|ADDRESS  --settings 9600,n,8,1  --retries N  --timeout S\n"
    "         --json  --log FILE  --quiet  --help\n"
    "Exit status: 0 done or unchanged, 1 usage, 2 no answer, 3 refused or corrupt,\n"
    "4 file error, 5 port error, 128+N stopped by signal N. See man zorva-transfer.\n";

namespace {

// A whole decimal number within [low, high], or nothing.
std::optional<int> number(const std::string& text, int low, int high) {
    int value = 0;
    // from_chars takes no sign other than '-' and skips no leading space, and the end check
    // refuses trailing text. So "3x" and " 3" both give nothing, as does a number too big for int.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    TransferOptions o;
    auto fail = [](std::string why) { return ParsedOptions{std::nullopt, std::move(why)}; };
    if (args.empty()) return fail("no command: receive, send or check (see --help)");
    std::vector<std::string> operands;
    bool dirGiven = false;
    std::optional<std::string> portGiven;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as this option's value and moves i past it, so the loop does not
        // read it again as an option or operand. At the last argument there is no value.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        // Help is answered before the rest is looked at, so later arguments, even unknown ones,
        // are never checked.
        if (a == "--help" || a == "-h") {
            o.help = true;
            return {o, {}};
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--if-changed") {
            o.job.ifChanged = true;
        } else if (a == "--truncate") {
            o.job.truncate = true;
        } else if (a == "--port" || a == "--settings" || a == "--retries" || a == "--timeout" ||
                   a == "--log" || a == "--dir" || a == "-o" || a == "--vault" ||
                   a == "--machine" || a == "--revision" || a == "--action") {
            const auto v = value();
            if (!v || v->empty()) return fail(a + " needs a value");
            // An option is never taken for a value: "-o --json" would
            // otherwise save into a file named --json.
            if ((*v)[0] == '-')
                return fail(a + " needs a value, not the option " + *v +
                            " (a name that begins with - is written ./" + *v + ")");
            if (a == "--port") {
                // Two ports for one run is a mistake to report, not to settle.
                if (portGiven) return fail("--port given twice (" + *portGiven + ", " + *v + ")");
                portGiven = *v;
                // Only COM or com followed by exactly one character counts as a COM port. "COM10"
                // or "Com1" fall through to the checks below and are refused unless they hold a
                // slash.
                const bool com = v->size() == 4 &&
                                 (v->compare(0, 3, "COM") == 0 || v->compare(0, 3, "com") == 0);
                if (com) {
                    const auto n = number(v->substr(3), 1, 4);
                    if (!n) return fail("--port " + *v + ": the ports are COM1 to COM4");
                    o.job.port = static_cast<std::int16_t>(*n);
                } else if (v->find_first_of("/\\") != std::string::npos) {
                    // A device path, or a machine on a serial device server.
                    o.portName = PortName(*v);
                    // job.port still needs a number; the name kept in portName stands for port 1.
                    o.job.port = 1;
                } else {
                    return fail("--port " + *v +
                                ": give COM1 to COM4, a device path or an address");
                }
            } else if (a == "--settings") {
                // parseSettings is called only to check the text, and the job keeps the text as
                // given. A refusal becomes this option's error, carrying the parser's description.
                try {
                    parseSettings(*v);
                } catch (const Error& e) {
                    return fail("--settings " + *v + ": " + e.description());
                }
                o.job.settings = *v;
            } else if (a == "--retries") {
                const auto n = number(*v, 0, 100);
                if (!n) return fail("--retries " + *v + ": give a whole number from 0 to 100");
                o.job.retries = *n;
            } else if (a == "--timeout") {
                const auto n = number(*v, 1, 86400);
                if (!n) return fail("--timeout " + *v + ": give whole seconds from 1 to 86400");
                // Seconds become milliseconds; the upper bound of 86400 gives 86,400,000, well
                // within int.
                o.job.timeoutMs = *n * 1000;
            } else if (a == "--log") {
                o.job.logFile = *v;
            } else if (a == "--dir") {
                o.job.folder = *v;
                dirGiven = true;
            } else if (a == "--vault") {
                o.vault = *v;
            } else if (a == "--machine") {
                // Checked with the vault, before the port opens: a file error.
                o.machine = *v;
            } else if (a == "--revision") {
                o.revision = *v;
            } else if (a == "--action") {
                const auto action = vault::parseAction(*v);
                // Only the words receive and backup are accepted, whatever parseAction makes of
                // other text.
                if (*v != "receive" && *v != "backup")
                    return fail("--action " + *v + ": give receive or backup");
                o.action = *action;
            } else {
                o.job.outputFile = *v;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option " + a);
        } else {
            operands.push_back(a);
        }
    }
    // The first operand is the command wherever it stands among the options, so "--json receive"
    // and "receive --json" are the same. Any further operands are files for send.
    if (operands.empty()) return fail("no command: receive, send or check (see --help)");
    // Comparing the two emptiness flags refuses either option given alone; both empty or both set
    // passes.
    if (o.vault.empty() != o.machine.empty()) return fail("--vault and --machine go together");
    const std::string& command = operands[0];
    if (!o.revision.empty() && (command != "send" || o.vault.empty()))
        return fail("--revision is for send, with --vault and --machine");
    // Only an action other than Receive is checked here, so an explicit --action receive passes
    // with any command.
    if (o.action != vault::Action::Receive && (command != "receive" || o.vault.empty()))
        return fail("--action is for receive, with --vault and --machine");
    if (command == "receive") {
        o.job.command = TransferJob::Command::Receive;
        if (operands.size() > 1) return fail("receive takes no file; use -o FILE or --dir DIR");
        // With a vault, the received program goes into the vault. Every file destination is
        // therefore refused, and keepReceived is set for the job.
        if (!o.vault.empty() && (dirGiven || !o.job.outputFile.empty() || o.job.ifChanged))
            return fail("--vault keeps the program in the vault: no --dir, -o or --if-changed");
        o.job.keepReceived = !o.vault.empty();
        if (dirGiven && !o.job.outputFile.empty()) return fail("--dir and -o exclude each other");
        if (o.job.ifChanged && !o.job.outputFile.empty())
            return fail("--if-changed compares within --dir, not with -o");
        if (o.job.truncate) return fail("--truncate is for send only");
    } else if (command == "send" || command == "check") {
        const bool send = command == "send";
        o.job.command = send ? TransferJob::Command::Send : TransferJob::Command::Check;
        if (!send && !o.vault.empty()) return fail("--vault is for receive and send");
        // send needs exactly one FILE operand after the command unless --revision names the
        // version to send, in which case no FILE may follow. sendFile is set only in the first
        // case.
        if (send && o.revision.empty() && operands.size() != 2)
            return fail("send takes exactly one FILE, or --revision");
        if (send && !o.revision.empty() && operands.size() != 1)
            return fail("send takes a FILE or --revision, not both");
        if (!send && operands.size() != 1) return fail("check takes no file");
        if (send && o.revision.empty()) o.job.sendFile = operands[1];
        if (dirGiven || !o.job.outputFile.empty() || o.job.ifChanged)
            return fail("--dir, -o and --if-changed are for receive only");
        if (!send && o.job.truncate) return fail("--truncate is for send only");
    } else {
        return fail("unknown command " + command + ": receive, send or check");
    }
    return {o, {}};
}

} // namespace zorva
