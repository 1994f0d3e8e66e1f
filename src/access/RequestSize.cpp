/*
 * Splits one connection's bytes into request heads and bodies without keeping more than one head
 * at a time. take() runs a state machine: it gathers head bytes into head_, skips body bytes by
 * counting bodyLeft_ down, and stops counting after an upgrade. When a head is complete,
 * headDone() reads its Content-Length, Transfer-Encoding and Upgrade headers and picks the next
 * state or a refusal status. A refusal is kept in refusal_ and returned by every later call.
 */
#include "access/RequestSize.h"

#include <algorithm>
#include <charconv>

namespace zorva::access {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A name matches without regard to case only when the colon follows it directly. name must be
// given in lower case, because only the line's letters are lowered.
bool startsWithName(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower(line[i]) != name[i]) return false;
    return true;
}

std::string_view trimmed(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
        v.remove_suffix(1);
    return v;
}

} // namespace

int RequestSize::headDone() {
    std::string_view head = head_;
    bool haveLength = false, upgrade = false;
    std::uint64_t length = 0;
    bool first = true;
    while (!head.empty()) {
        const std::size_t end = std::min(head.find('\n'), head.size());
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(std::min(end + 1, head.size()));
        if (first) {
            first = false;
            continue;
        }
        if (startsWithName(line, "content-length")) {
            // 15 skips "content-length" and its colon. from_chars takes decimal digits only, so a
            // sign or any trailing text makes the value unreadable. A repeated header is taken
            // only when it has the same value.
            const std::string_view value = trimmed(line.substr(15));
            std::uint64_t n = 0;
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (value.empty() || ec != std::errc() || p != value.data() + value.size() ||
                (haveLength && n != length))
                return 400;
            haveLength = true;
            length = n;
        } else if (startsWithName(line, "transfer-encoding")) {
            // Any Transfer-Encoding is refused, whatever its value.
            return 411;
        } else if (startsWithName(line, "upgrade")) {
            upgrade = true;
        }
    }
    if (length > limits_.body) return 413;
    // A WebSocket's handshake has no body; one with a body is no handshake.
    if (upgrade && length > 0) return 400;
    head_.clear();
    if (upgrade) {
        state_ = State::Upgraded;
    } else {
        bodyLeft_ = length;
        state_ = length > 0 ? State::Body : State::Head;
    }
    return 0;
}

int RequestSize::take(std::string_view bytes) {
    while (!bytes.empty()) {
        switch (state_) {
        case State::Refused:
            return refusal_;
        case State::Upgraded:
            return 0;
        case State::Body: {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(bodyLeft_, bytes.size()));
            bodyLeft_ -= n;
            bytes.remove_prefix(n);
            if (bodyLeft_ == 0) state_ = State::Head;
            break;
        }
        case State::Head: {
            // Blank lines before a request are allowed, and skipped.
            if (head_.empty()) {
                const std::size_t start = bytes.find_first_not_of("\r\n");
                if (start == std::string_view::npos) return 0;
                bytes.remove_prefix(start);
            }
            const std::size_t before = head_.size();
            // At most limits_.head + 4 bytes are held. With the default 16384, a 100000-byte chunk
            // with no blank line, arriving on an empty head, appends 16388 bytes and is refused
            // with 431 without the rest being buffered.
            head_.append(bytes.substr(0, limits_.head + 4 - std::min(head_.size(), limits_.head)));
            // The search starts two bytes before the new ones, so a terminator split across chunks
            // is found: a chunk ending "\r\n\r" and the next starting "\n" give a match at the
            // first '\n'. Of the two forms, the earlier one wins.
            std::size_t end = head_.find("\n\r\n", before >= 2 ? before - 2 : 0);
            std::size_t endLength = 3;
            const std::size_t bare = head_.find("\n\n", before >= 1 ? before - 1 : 0);
            if (bare < end) {
                end = bare;
                endLength = 2;
            }
            if (end == std::string::npos) {
                if (head_.size() > limits_.head) {
                    state_ = State::Refused;
                    return refusal_ = 431;
                }
                bytes.remove_prefix(head_.size() - before);
                break;
            }
            // Bytes appended past the terminator are cut from head_ and stay in bytes, where they
            // are read as the body or as the next request. The terminator counts toward the limit.
            const std::size_t used = end + endLength - before;
            head_.resize(end + endLength);
            if (head_.size() > limits_.head) {
                state_ = State::Refused;
                return refusal_ = 431;
            }
            bytes.remove_prefix(used);
            if (const int status = headDone(); status != 0) {
                state_ = State::Refused;
                return refusal_ = status;
            }
            break;
        }
        }
    }
    // After a refusal, even a call with no bytes returns the same status.
    return state_ == State::Refused ? refusal_ : 0;
}

} // namespace zorva::access
