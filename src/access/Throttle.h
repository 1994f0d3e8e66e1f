#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zorva::access {

// Failed logins slowed down, for one kind of key (an account's name, a
// caller's address): a few failures are free, then each further one makes
// the key wait twice as long as the last before it may try again. Memory is
// bounded: past `most` keys, those forgotten go first, then the one whose last
// failure is oldest. Times are milliseconds of a steady clock, handed in.
class Throttle {
  public:
    struct Policy {
        int freeFailures = 5;
        std::int64_t firstWaitMs = 1000;
        std::int64_t longestWaitMs = 15 * 60 * 1000;
        std::int64_t forgetMs = 60 * 60 * 1000; // a key quiet this long starts afresh
        std::size_t most = 4096;
    };

    Throttle() = default;
    explicit Throttle(Policy policy) : policy_(policy) {}

    // How long the key must still wait before it may try; 0: it may now.
    std::int64_t waitMs(std::string_view key, std::int64_t now) const;
    void failed(std::string_view key, std::int64_t now);
    void succeeded(std::string_view key);
    std::size_t size() const { return table_.size(); }

  private:
    struct Entry {
        int failures = 0;
        std::int64_t last = 0;
    };
    std::int64_t waitAfter(int failures) const;
    Policy policy_;
    std::unordered_map<std::string, Entry> table_;
};

} // namespace zorva::access
