#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/Roles.h"
#include "access/Secrets.h"
#include "access/Sessions.h"
#include "access/Throttle.h"
#include "access/Users.h"

namespace zorva::access {

// What a request brings to prove who sent it, as its headers say.
struct Credentials {
    std::string_view session; // the session cookie's value; empty: none
    std::string_view csrf;    // the X-CSRF-Token header
    std::string_view token;   // an API token (Authorization: Bearer); empty: none
};

// Who is asking, once known.
struct Caller {
    std::string user;
    Role role = Role::Viewer;
    bool bySession = false; // else by an API token
    std::string csrf;       // the session's CSRF token, for the page
};

// The gate's answer: 200 lets the request through; anything else is the
// HTTP status to answer with, and why.
struct Verdict {
    int status = 200;
    std::string error;
    std::optional<Caller> caller; // none while no users exist (see Access)
    std::int64_t retryAfterMs = 0;
};

// Who may do what: the users, their sessions and API tokens, CSRF tokens and
// the slowing down of failed logins. The HTTP layer hands every request to
// it and answers as it says. Times are milliseconds of a steady clock.
//
// While no user exists, nobody logs in and every request is let through
// without a caller: the service then listens on the loopback interface only
// (Listening.h), as it did before it had users. Should the last user go
// while it listens on the network, everything is refused instead.
class Access {
  public:
    struct Options {
        HashCost cost = InteractiveCost;
        Sessions::Limits sessions{};
        Throttle::Policy accounts{};
        Throttle::Policy addresses{20, 1000, 15 * 60 * 1000, 60 * 60 * 1000, 4096};
        // Password checks running at once (each takes the hash's memory), and
        // logins waiting for one.
        int mostChecks = 2;
        std::size_t mostWaiting = 64;
    };

    explicit Access(Users users);
    Access(Users users, Options options);

    const Users& users() const { return users_; }
    bool open() const { return users_.empty(); }
    // The service listens beyond the loopback interface.
    void setNetwork(bool network) { network_ = network; }
    // New users (the file changed): the sessions of users who are gone or
    // whose password changed end.
    void setUsers(Users users);

    // May the caller do this? A session must bring its CSRF token for a
    // request that changes anything; an API token needs none, since no
    // browser sends it by itself.
    Verdict check(const Credentials& credentials, Permission permission, bool changesState,
                  std::int64_t now);
    // Whether credentials once let through still hold (a WebSocket that stays
    // open): the token or session is still good, its user still there. It
    // does not count as a use of the session.
    bool stillValid(const Credentials& credentials, std::int64_t now) const;

    // Logins wait their turn for the slow password check, which runs away
    // from the thread that serves the machines, at most mostChecks at once,
    // first come first served, and one at a time for each account, so that
    // every failure counts before the next try of that account is checked.
    //
    // queueLogin takes a try (200, its ticket) or refuses it at once (429
    // while the account or address must wait, 503 when too many wait, 409
    // without users). nextCheck hands out the next try to check now: the hash
    // to verify its password against (a decoy one for an unknown name, taking
    // as long), or a refusal when the account or address has had to start
    // waiting meanwhile. finishLogin takes the check's result for its ticket.
    struct Queued {
        int status = 200;
        std::string error;
        std::int64_t retryAfterMs = 0;
        std::uint64_t ticket = 0;
    };
    Queued queueLogin(std::string_view user, std::string_view address, std::int64_t now);
    struct Check {
        std::uint64_t ticket = 0;
        int status = 200; // else refused: its answer
        std::string error;
        std::int64_t retryAfterMs = 0;
        std::string hash;
    };
    std::optional<Check> nextCheck(std::int64_t now);
    struct Login {
        int status = 200; // 401: wrong name or password (or its password changed meanwhile)
        std::string error;
        Sessions::Opened session;
        std::string user;
        Role role = Role::Viewer;
    };
    Login finishLogin(std::uint64_t ticket, bool passwordGood, std::int64_t now);
    void logout(std::string_view session) { sessions_.close(session); }

    const Sessions& sessions() const { return sessions_; }

  private:
    Users users_;
    Options options_;
    std::string decoy_;
    Sessions sessions_;
    Throttle accounts_;
    Throttle addresses_;
    struct Try {
        std::uint64_t ticket;
        std::string user, address;
        std::string hash; // while checked
    };
    std::int64_t waitFor(const Try& t, std::int64_t now) const;
    std::deque<Try> waiting_;
    std::vector<Try> checking_;
    std::uint64_t tickets_ = 0;
    bool network_ = false;
};

} // namespace zorva::access
