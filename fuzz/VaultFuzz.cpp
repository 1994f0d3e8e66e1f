// libFuzzer target: what the vault takes from outside and reads back from
// git. The input split at zero bytes gives a machine name, a revision, a
// port, a user, a host, a reason and a comment; the whole input is also read
// as a version's and a release's message. Whatever is accepted must hold what
// the vault promises: a name is a safe ref component, an id is lower-case hex,
// texts are printable, and a record's fields come back out of its message as
// they went in.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Error.h"
#include "vault/Program.h"
#include "vault/Record.h"

namespace {

using namespace zorva;
using namespace zorva::vault;

[[noreturn]] void broken(const std::string& what, const std::string& input) {
    std::fprintf(stderr, "vault: %s: \"%s\"\n", what.c_str(), printable(input).c_str());
    std::abort();
}

template <class F> bool accepted(F f) {
    try {
        f();
        return true;
    } catch (const Error&) {
        return false;
    }
}

void machineName(const std::string& text) {
    const bool taken = accepted([&] { MachineName{text}; });
    if (taken != isMachineName(text)) broken("MachineName and isMachineName disagree", text);
    if (!taken) return;
    if (text.size() > 64 || text.find_first_of("/.\\ :~^?*[@{}") != std::string::npos)
        broken("a name that is no safe ref component was taken", text);
}

void revision(const std::string& text) {
    Revision r;
    if (!accepted([&] { r = parseRevision(text); })) return;
    if (r.kind == Revision::Kind::Id &&
        (r.id.size() < 4 || r.id.size() > 40 ||
         r.id.find_first_not_of("0123456789abcdef") != std::string::npos))
        broken("an id that is not 4 to 40 lower-case hex digits was taken", text);
}

bool isPrintable(const std::string& text) {
    return printable(text) == text;
}

// A store's record, through its message and back.
void record(const std::vector<std::string>& f) {
    StoreInfo info;
    if (!accepted([&] { info = checkedStoreInfo({Action::Send, f[2], f[3], f[4], f[5]}); })) return;
    for (const std::string* t : {&info.port, &info.user, &info.host, &info.reason})
        if (!isPrintable(*t) || (!t->empty() && (t->front() == ' ' || t->back() == ' ')))
            broken("a checked text is not printable and trimmed", *t);
    const std::string comment = f[6].substr(0, 16);
    const std::string sha = sha256Hex(comment);
    Version v;
    readVersionMessage(versionMessage(MachineName("m"), info, commentText(comment), sha), v);
    std::string shown = printable(commentText(comment));
    shown.erase(0, shown.find_first_not_of(' '));
    if (v.action != "send" || v.machine != "m" || v.port != info.port || v.user != info.user ||
        v.host != info.host || v.reason != info.reason || v.sha256 != sha || v.comment != shown)
        broken("a record did not come back out of its message",
               f[2] + "|" + f[3] + "|" + f[4] + "|" + f[5] + "|" + shown);
}

void messages(const std::string& text) {
    Version v;
    readVersionMessage(text, v);
    for (const std::string* t :
         {&v.action, &v.machine, &v.port, &v.user, &v.host, &v.reason, &v.sha256, &v.comment})
        if (!isPrintable(*t)) broken("a value read from a message is not printable", *t);
    Release r;
    readReleaseMessage(text, r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields(7);
    std::size_t start = 0;
    for (std::size_t i = 0; i < fields.size() && start <= input.size(); ++i) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        fields[i] = input.substr(start, end - start);
        start = end + 1;
    }
    machineName(fields[0]);
    revision(fields[1]);
    record(fields);
    messages(input);
    return 0;
}
