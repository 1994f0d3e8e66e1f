#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "texts/Printable.h"

namespace zorva::vault {

// A machine's name as the vault puts it into a branch, a tag and a file name:
// 1 to 64 letters (ASCII), digits, '-' and '_'. A name that is not one never
// gets that far, so every ref and path the vault builds takes this type.
class MachineName {
  public:
    // Raises Error (BadInput) saying what is wrong with the text.
    explicit MachineName(std::string_view text);
    const std::string& str() const { return name_; }
    friend auto operator<=>(const MachineName&, const MachineName&) = default;

    static constexpr std::size_t MaxLength = 64;

  private:
    std::string name_;
};

// True when text would make a MachineName.
bool isMachineName(std::string_view text);

// Why a version was stored: a closed set, recorded by name.
enum class Action { Backup, Receive, Send, Restore };
std::string_view actionName(Action action);
std::optional<Action> parseAction(std::string_view name);

// A revision of one machine's history, as a person or a script writes it:
//   head, HEAD        the newest version
//   head~N, HEAD~N    N versions before the newest
//   released          the version of the newest release
//   released/N        the version of release N
//   4 to 40 hex digits: a commit on the machine's branch
// Nothing else is taken: the vault never hands a revision to git unparsed.
struct Revision {
    enum class Kind { Head, Released, Id };
    Kind kind = Kind::Head;
    unsigned back = 0;   // head~N: N
    unsigned number = 0; // released/N: N; 0 for the newest release
    std::string id;      // the hex digits, lower case
};
// Raises Error (BadInput) for anything that is not one of the forms above.
Revision parseRevision(std::string_view text);

// Text for a version's or a release's record (a port, a user, a host, a
// reason): trimmed of blanks at both ends, valid UTF-8, no control
// characters, at most maxBytes. Raises Error (BadInput) naming the field.
std::string checkedText(std::string_view field, std::string_view text, std::size_t maxBytes);

} // namespace zorva::vault
