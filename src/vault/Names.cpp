/*
 * Checks and parses the vault's text inputs: machine names, action names, revision specs and
 * free-text fields. Each rejection raises a BadInput Error through fail, whose message quotes the
 * offending text made printable and cut at 80 bytes. isMachineName only tests, while the
 * MachineName constructor repeats the tests one rule at a time so that its message names the rule
 * that was broken.
 */
#include "vault/Names.h"

#include <charconv>

#include "common/Error.h"
#include "vault/VaultError.h"

namespace zorva::vault {

// Every Error raised here carries this module's Source; check in Git.cpp and the parsers below
// raise theirs through it.
void fail(int number, const std::string& description) {
    throw Error(number, Source, description);
}

namespace {

bool nameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool hexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes ASCII letters only, so the bytes of other UTF-8 characters pass through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Quoted for a message, cut short and made printable: the text may be anything.
std::string shown(std::string_view text) {
    constexpr std::size_t Longest = 80;
    // Appended piece by piece: GCC 12 sees a false overlap in "'" + text.
    std::string out(1, '\'');
    out += printable(text.substr(0, Longest));
    out += '\'';
    if (text.size() > Longest) out += "...";
    return out;
}

// A whole decimal number of at most 9 digits, no sign, no blanks.
std::optional<unsigned> smallNumber(std::string_view digits) {
    // Nine digits at most keeps the value below 1,000,000,000, so it fits even a 32-bit unsigned
    // and from_chars cannot overflow.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Trailing bytes, as in 12x, leave end short of the text, and a leading sign makes from_chars
    // fail, so both are refused.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

} // namespace

bool isMachineName(std::string_view text) {
    if (text.empty() || text.size() > MachineName::MaxLength) return false;
    for (const char c : text)
        if (!nameCharacter(c)) return false;
    return true;
}

MachineName::MachineName(std::string_view text) : name_(text) {
    if (text.empty()) fail(BadInput, "a machine name is empty");
    if (text.size() > MaxLength)
        fail(BadInput, "the machine name " + shown(text) + " is longer than 64 characters");
    if (!isMachineName(text))
        fail(BadInput, "the machine name " + shown(text) +
                           " may hold only letters (A-Z, a-z), digits, '-' and '_'");
}

std::string_view actionName(Action action) {
    switch (action) {
    case Action::Backup:
        return "backup";
    case Action::Receive:
        return "receive";
    case Action::Send:
        return "send";
    case Action::Restore:
        return "restore";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

std::optional<Action> parseAction(std::string_view name) {
    // Looked up through actionName, so a parsed name and a printed one always agree.
    for (const Action a : {Action::Backup, Action::Receive, Action::Send, Action::Restore})
        if (name == actionName(a)) return a;
    return std::nullopt;
}

Revision parseRevision(std::string_view text) {
    // Lowercased first, so HEAD~2 and Released/3 parse too, and an id is kept in lowercase.
    const std::string t = lower(text);
    Revision r;
    if (t == "head") return r;
    if (t.rfind("head~", 0) == 0) {
        if (const auto n = smallNumber(std::string_view(t).substr(5))) {
            r.back = *n;
            return r;
        }
    } else if (t == "released") {
        r.kind = Revision::Kind::Released;
        return r;
    } else if (t.rfind("released/", 0) == 0) {
        // released/0 and a missing number fall to the error below; the else-if chain means they
        // are never tried as hex.
        const auto n = smallNumber(std::string_view(t).substr(9));
        if (n && *n > 0) {
            r.kind = Revision::Kind::Released;
            r.number = *n;
            return r;
        }
    } else if (t.size() >= 4 && t.size() <= 40) {
        bool hex = true;
        for (const char c : t)
            hex = hex && hexDigit(c);
        if (hex) {
            r.kind = Revision::Kind::Id;
            r.id = t;
            return r;
        }
    }
    fail(BadInput, "the revision " + shown(text) +
                       " is none of head, head~N, released, released/N or 4 to 40 hex digits of "
                       "a version's id");
}

// Trims spaces only, at both ends; text that is empty or all spaces returns empty without any
// further check.
std::string checkedText(std::string_view field, std::string_view text, std::size_t maxBytes) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    // The limit counts the trimmed bytes, not characters.
    if (text.size() > maxBytes)
        fail(BadInput, "the " + std::string(field) + " is longer than " + std::to_string(maxBytes) +
                           " bytes");
    for (std::size_t i = 0; i < text.size();) {
        // The length of the UTF-8 character at i, 0 when the sequence is invalid; each character
        // is checked for control characters before the loop steps past it.
        const std::size_t n = utf8Sequence(text, i);
        if (n == 0) fail(BadInput, "the " + std::string(field) + " is not valid UTF-8 text");
        if (controlAt(text, i, n))
            fail(BadInput, "the " + std::string(field) + " " + shown(text) +
                               " holds a control character (a line break, a tab or the like)");
        i += n;
    }
    return std::string(text);
}

} // namespace zorva::vault
