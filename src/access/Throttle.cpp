/*
 * Counts failed attempts per key. Past policy_.freeFailures, it asks for a wait that doubles with
 * each further failure, up to a ceiling. An entry is forgotten forgetMs after its last failure,
 * and a success removes the key.
 */
#include "access/Throttle.h"

#include <algorithm>

namespace zorva::access {

std::int64_t Throttle::waitAfter(int failures) const {
    const int over = failures - policy_.freeFailures;
    if (over <= 0) return 0;
    std::int64_t wait = policy_.firstWaitMs;
    // With freeFailures 3, firstWaitMs 1000 and 6 failures, over is 3 and the wait goes 1000,
    // 2000, 4000. Stopping at the ceiling keeps the doubling from overflowing.
    for (int i = 1; i < over && wait < policy_.longestWaitMs; ++i)
        wait *= 2;
    return std::min(wait, policy_.longestWaitMs);
}

std::int64_t Throttle::waitMs(std::string_view key, std::int64_t now) const {
    const auto it = table_.find(std::string(key));
    if (it == table_.end() || now - it->second.last >= policy_.forgetMs) return 0;
    return std::max<std::int64_t>(0, it->second.last + waitAfter(it->second.failures) - now);
}

void Throttle::failed(std::string_view key, std::int64_t now) {
    auto it = table_.find(std::string(key));
    if (it == table_.end()) {
        // With the table full, forgotten entries go first, then the entry whose last failure is
        // oldest.
        if (table_.size() >= policy_.most) {
            std::erase_if(table_,
                          [&](const auto& e) { return now - e.second.last >= policy_.forgetMs; });
            if (table_.size() >= policy_.most)
                table_.erase(std::min_element(table_.begin(), table_.end(), [](auto& a, auto& b) {
                    return a.second.last < b.second.last;
                }));
        }
        it = table_.emplace(std::string(key), Entry{}).first;
    } else if (now - it->second.last >= policy_.forgetMs) {
        it->second.failures = 0;
    }
    it->second.failures = std::min(it->second.failures + 1, 1000);
    it->second.last = now;
}

void Throttle::succeeded(std::string_view key) {
    table_.erase(std::string(key));
}

} // namespace zorva::access
