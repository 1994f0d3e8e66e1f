#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/Roles.h"
#include "vault/Names.h"

namespace zorva::access {

// What the gate reads of a request before anything acts on it. Machine
// names and revisions go through the vault's own checks here, so that a
// request that gets past the gate holds none that the vault would refuse.

// One of the API's routes: a path pattern whose {machine} and {revision}
// segments are checked, and what it needs.
struct Route {
    std::string_view method;
    std::string_view pattern;
    Permission permission;
    bool needsLogin = true; // false: anyone may (the login itself)
    bool changesState() const { return method != "GET"; }
};

// A request's target taken apart: its route, and its parameters checked.
struct Routed {
    int status = 200; // 400: a bad parameter; 404: no such route; 405: not that method; 414
    std::string error;
    const Route* route = nullptr; // the API's route; nullptr: a page file (public)
    std::string path;             // the path, decoded
    std::optional<vault::MachineName> machine;
    std::vector<std::pair<std::string, std::string>> query; // decoded; revisions checked
    std::string revision;                                   // the {revision} segment, checked
};

// Takes a request target as it came ("/api/machines/m%2D1/versions?x=1");
// every percent escape must be whole, and no decoded segment may be "." or
// ".." or hold a NUL. A segment of the API may hold an escaped '/' (a
// revision released/N): the checks of names and revisions decide. The paths
// outside /api/ are the page's, and hold none.
Routed route(std::string_view method, std::string_view target);

// The query parameters that name revisions, checked as the {revision} segment.
bool isRevisionParameter(std::string_view key);

// Sending asks for more than the released version when the revision is any
// other (none means the released one).
Permission sendPermission(std::string_view revision);

// A cookie's value from a Cookie header ("a=1; zorva_session=..."); empty
// when it is not there or is not a token of ours (URL-safe base64).
std::string_view cookieValue(std::string_view header, std::string_view name);
// The token of an "Authorization: Bearer TOKEN" header; empty otherwise.
std::string_view bearerToken(std::string_view header);
// A browser's request from another site, told by its Origin header; a request
// without one (curl, a script) is not. host is the Host header.
bool crossOrigin(std::string_view origin, std::string_view host, bool tls);
// A Host header that names this computer's loopback interface (127.0.0.1,
// [::1], localhost, any port): what a page served without users must come
// from, so that a web site whose name resolves to 127.0.0.1 is turned away.
bool loopbackHost(std::string_view host);

} // namespace zorva::access
