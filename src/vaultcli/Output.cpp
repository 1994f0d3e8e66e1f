/*
 * Turns the vault's results into text for people: log entries, machine status, store and release
 * confirmations, and a multi-line comparison. Each public function builds a std::string from one
 * result's fields. They share helpers that cut ids to their first 12 characters, quote comments,
 * list release numbers and print offsets in hex. None of the functions keeps state, so they can be
 * called in any order; main uses them whenever --json is not given.
 */
#include "vaultcli/Output.h"

#include "vault/VaultJson.h"

#include <cstdio>
#include <ctime>

namespace zorva::vault {

namespace {

// substr returns the whole id when it is shorter than 12 characters, so no length check is needed.
std::string shortId(const std::string& id) {
    return id.substr(0, 12);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Example: {3, 5} gives "released 3, 5", and an empty list gives "". logLine only calls this when
// the list is not empty.
std::string releasesText(const std::vector<int>& releases) {
    std::string out;
    for (const int n : releases)
        out += (out.empty() ? "released " : ", ") + std::to_string(n);
    return out;
}

// Offsets print as at least four upper-case hex digits, so 26 gives "0x001A". The buffer holds
// "0x", every digit of a 64-bit size_t and the terminator.
std::string hexOffset(std::size_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%04zX", offset);
    return text;
}

} // namespace

std::string localTime(std::int64_t seconds) {
    return formatTime(seconds, "%Y-%m-%d %H:%M", true);
}

// Each unit is used until the value reaches two of the next one, and division truncates. So 119
// gives "119 s", 120 gives "2 min", 7199 gives "119 min" and 172800 gives "2 d". A negative input
// falls into the first case.
std::string age(std::int64_t seconds) {
    if (seconds < 120) return std::to_string(seconds) + " s";
    if (seconds < 7200) return std::to_string(seconds / 60) + " min";
    if (seconds < 172800) return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / 86400) + " d";
}

// The port, releases and reason are appended only when they are not empty. The comment is always
// quoted, so an empty one shows as "".
std::string logLine(const Version& v) {
    std::string line =
        shortId(v.id) + "  " + localTime(v.time) + "  " + v.action + "  " + v.user + "@" + v.host;
    if (!v.port.empty()) line += "  " + v.port;
    line += "  " + quoted(v.comment);
    if (!v.releases.empty()) line += "  [" + releasesText(v.releases) + "]";
    if (!v.reason.empty()) line += "  " + v.reason;
    return line;
}

// Drift or match is reported only for a machine that has a release. The backup age is the status's
// own now minus lastBackup, not the current clock.
std::string statusLine(const MachineStatus& s) {
    std::string line = s.machine + "  head " + shortId(s.head.id) + " (" + localTime(s.head.time) +
                       ", " + s.head.action + ", " + quoted(s.head.comment) + ")";
    if (s.released)
        line += "  release " + std::to_string(s.released->number) + " " +
                shortId(s.released->versionId) + (s.drift ? "  DRIFT" : "  matches");
    else
        line += "  no release";
    line +=
        s.lastBackup ? "  last backup " + age(s.now - *s.lastBackup) + " ago" : "  no backup yet";
    return line;
}

// When nothing was committed, the line names the version that already holds these bytes instead of
// a new one.
std::string storedLine(const MachineName& machine, const Stored& stored) {
    if (!stored.committed)
        return "unchanged: " + machine.str() + " holds this program as " +
               shortId(stored.version.id) + "; nothing stored";
    return "stored " + machine.str() + " version " + shortId(stored.version.id) + " (" +
           stored.version.action + ", " + quoted(stored.version.comment) + ")";
}

std::string releaseLine(const MachineName& machine, const Release& r) {
    return "released " + machine.str() + " version " + shortId(r.versionId) + " as release " +
           std::to_string(r.number) + " (tag released/" + machine.str() + "/" +
           std::to_string(r.number) + ")";
}

// At most 50 ranges are printed, and the rest are counted; 53 ranges print 50 lines and then "and
// 3 more range(s)". A range longer than ShownBytes gets " ..." after each side's bytes, and a side
// with no bytes prints "(none)".
std::string comparisonText(const MachineName& machine, const Comparison& c) {
    std::string out = machine.str() + ": " + shortId(c.a.id) + " (" + localTime(c.a.time) +
                      ") -> " + shortId(c.b.id) + " (" + localTime(c.b.time) + ")\n";
    out += "comment: " + quoted(c.commentA) +
           (c.commentA == c.commentB ? " (the same)" : " -> " + quoted(c.commentB)) + "\n";
    out += "image: " + std::to_string(c.imageBytesA) + " -> " + std::to_string(c.imageBytesB) +
           " bytes, " + std::to_string(c.differingBytes) + " differ in " +
           std::to_string(c.ranges.size()) + " range(s)\n";
    constexpr std::size_t Listed = 50;
    for (std::size_t i = 0; i < c.ranges.size() && i < Listed; ++i) {
        const ChangedRange& r = c.ranges[i];
        const std::string more = r.length > ShownBytes ? " ..." : "";
        out += "  " + hexOffset(r.offset) + ", " + std::to_string(r.length) +
               (r.length == 1 ? " byte: " : " bytes: ") + (r.a.empty() ? "(none)" : r.a + more) +
               " -> " + (r.b.empty() ? "(none)" : r.b + more) + "\n";
    }
    if (c.ranges.size() > Listed)
        out += "  and " + std::to_string(c.ranges.size() - Listed) +
               " more range(s) (--json lists all)\n";
    return out;
}

} // namespace zorva::vault
