#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zorva::access {

// Who is logged in, by the session id in their cookie. Ids and CSRF tokens
// are 32 random bytes each; the table is keyed by the id's digest, so that
// neither a lookup's time nor the table's memory gives an id away. Times are
// milliseconds of a steady clock, handed in.
class Sessions {
  public:
    struct Limits {
        std::int64_t idleMs = 8LL * 3600 * 1000; // unused this long: ended
        std::int64_t lifetimeMs =
            24LL * 3600 * 1000;   // ended this long after the login, used or not
        std::size_t most = 10000; // then the one unused longest goes first
    };
    struct Session {
        std::string user;
        std::string csrf;
        std::int64_t started = 0;
        std::int64_t used = 0;
    };
    struct Opened {
        std::string id; // the cookie's value
        std::string csrf;
    };

    Sessions() = default;
    explicit Sessions(Limits limits) : limits_(limits) {}
    const Limits& limits() const { return limits_; }

    Opened open(const std::string& user, std::int64_t now);
    // The session with this id, marked used now; nullptr for an unknown id
    // and for one that has expired, which is then forgotten.
    const Session* find(std::string_view id, std::int64_t now);
    // The same without marking it used: for a check that is no use of it.
    const Session* peek(std::string_view id, std::int64_t now) const;
    void close(std::string_view id);
    // Ends every session of the user (removed, or given a new password); with
    // keep, all but that one.
    void closeUser(std::string_view user, std::string_view keep = {});
    std::size_t size() const { return table_.size(); }

  private:
    bool expired(const Session& s, std::int64_t now) const;
    Limits limits_;
    std::unordered_map<std::string, Session> table_;
};

} // namespace zorva::access
