/*
 * Keeps logged-in sessions in a table keyed by the digest of each id, so the ids themselves are
 * never stored here. Expiry is lazy: find() forgets an expired session it meets, and open() purges
 * expired ones only when the table is full.
 */
#include "access/Sessions.h"

#include <algorithm>

#include "access/Secrets.h"

namespace zorva::access {

bool Sessions::expired(const Session& s, std::int64_t now) const {
    // Reaching a limit exactly counts as expired: with idleMs 1000, a session last used at 0 is
    // over at 1000.
    return now - s.used >= limits_.idleMs || now - s.started >= limits_.lifetimeMs;
}

Sessions::Opened Sessions::open(const std::string& user, std::int64_t now) {
    if (table_.size() >= limits_.most) {
        std::erase_if(table_, [&](const auto& entry) { return expired(entry.second, now); });
        // When nothing had expired, the session unused longest is evicted, so the table stays at
        // limits_.most entries at most.
        if (table_.size() >= limits_.most) {
            const auto oldest =
                std::min_element(table_.begin(), table_.end(),
                                 [](auto& a, auto& b) { return a.second.used < b.second.used; });
            table_.erase(oldest);
        }
    }
    Opened opened{randomToken(), randomToken()};
    table_[digest(opened.id)] = Session{user, opened.csrf, now, now};
    return opened;
}

const Sessions::Session* Sessions::find(std::string_view id, std::int64_t now) {
    const auto it = table_.find(digest(id));
    if (it == table_.end()) return nullptr;
    if (expired(it->second, now)) {
        table_.erase(it);
        return nullptr;
    }
    it->second.used = now;
    return &it->second;
}

const Sessions::Session* Sessions::peek(std::string_view id, std::int64_t now) const {
    const auto it = table_.find(digest(id));
    return it == table_.end() || expired(it->second, now) ? nullptr : &it->second;
}

void Sessions::close(std::string_view id) {
    table_.erase(digest(id));
}

void Sessions::closeUser(std::string_view user, std::string_view keep) {
    // An empty kept matches no key, because every key is 64 hex digits.
    const std::string kept = keep.empty() ? std::string() : digest(keep);
    std::erase_if(table_, [&](const auto& entry) {
        return entry.second.user == user && entry.first != kept;
    });
}

} // namespace zorva::access
