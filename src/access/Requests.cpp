/*
 * Turns a raw request target into a Routed. It caps the target's length and segment count,
 * percent-decodes path segments and query pairs, and refuses dot segments, NULs and any revision
 * the vault rejects. It then matches /api/ paths against the fixed Routes table, checking
 * {machine} and {revision} segments with the vault. Other paths come back with no route, as page
 * files. Small readers of headers sit alongside: the permission a send needs, a cookie's value, a
 * bearer token, and checks of the Origin and Host headers.
 */
#include "access/Requests.h"

#include <algorithm>
#include <array>

#include "common/Error.h"

namespace zorva::access {

namespace {

using P = Permission;

// The API. Sending needs SendReleased here and more for another revision,
// which the body names (sendPermission).
constexpr std::array Routes{
    Route{"POST", "/api/login", P::Read, false},
    Route{"POST", "/api/logout", P::Read},
    Route{"GET", "/api/session", P::Read},
    Route{"GET", "/api/machines", P::Read},
    Route{"GET", "/api/machines/{machine}", P::Read},
    Route{"GET", "/api/machines/{machine}/versions", P::Read},
    Route{"GET", "/api/machines/{machine}/versions/{revision}", P::Read},
    Route{"GET", "/api/machines/{machine}/versions/{revision}/program", P::Read},
    Route{"GET", "/api/machines/{machine}/compare", P::Read},
    Route{"POST", "/api/machines/{machine}/backup", P::Backup},
    Route{"POST", "/api/machines/{machine}/send", P::SendReleased},
    Route{"POST", "/api/machines/{machine}/release", P::Release},
    Route{"POST", "/api/backup-all", P::Backup},
    Route{"GET", "/api/events", P::Read},
    Route{"GET", "/api/users", P::ManageUsers},
};

// A longer target gets 414. More segments than MostSegments gets 404.
constexpr std::size_t LongestTarget = 2048;
constexpr std::size_t MostSegments = 16;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded ('+' too, in a query); nullopt for a broken escape.
std::optional<std::string> decoded(std::string_view text, bool query) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // An escape needs both of its hex digits. A decoded byte may be anything, '/' and NUL
            // included, which is why route checks segments after decoding.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (query && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Always yields at least one part: "" gives one empty part, and "a/" gives "a" and "". On the last
// part, substr clamps npos - start to the rest.
std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(by, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

Routed refused(int status, std::string error) {
    Routed r;
    r.status = status;
    r.error = std::move(error);
    return r;
}

// The vault's check as a 400 with its words.
template <class F> std::optional<std::string> vaultRefuses(F f) {
    try {
        f();
    } catch (const Error& e) {
        return e.description();
    }
    return std::nullopt;
}

} // namespace

bool isRevisionParameter(std::string_view key) {
    return key == "a" || key == "b" || key == "revision";
}

Routed route(std::string_view method, std::string_view target) {
    if (target.size() > LongestTarget) return refused(414, "the request's target is too long");
    if (target.empty() || target[0] != '/') return refused(400, "the request's target is no path");
    const std::size_t mark = target.find('?');
    const std::string_view rawPath = target.substr(0, mark);
    const std::string_view rawQuery =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

    Routed r;
    std::vector<std::string> segments;
    // "/" yields one empty segment and routes as the page path "/".
    // "/api/machines/m%2D1/versions?x=1" yields api, machines, m-1, versions, with path
    // "/api/machines/m-1/versions".
    const auto parts = split(rawPath.substr(1), '/');
    if (parts.size() > MostSegments) return refused(404, "no such page");
    for (const std::string_view part : parts) {
        auto segment = decoded(part, false);
        if (!segment) return refused(400, "the path holds a broken percent escape");
        // The check runs on decoded text, so "%2E%2E" is refused like "..".
        if (*segment == "." || *segment == ".." || segment->find('\0') != std::string::npos)
            return refused(400, "the path holds a segment that is not allowed");
        r.path += '/' + *segment;
        segments.push_back(std::move(*segment));
    }
    // The query is checked on every path, page files included. Pairs keep their order and their
    // duplicates, a key without '=' gets an empty value, and the empty pairs of "&&" are skipped.
    if (!rawQuery.empty()) {
        for (const std::string_view pair : split(rawQuery, '&')) {
            if (pair.empty()) continue;
            const std::size_t eq = pair.find('=');
            auto key = decoded(pair.substr(0, eq), true);
            auto value = decoded(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
            if (!key || !value) return refused(400, "the query holds a broken percent escape");
            if (isRevisionParameter(*key))
                if (auto why = vaultRefuses([&] { vault::parseRevision(*value); }))
                    return refused(400, *why);
            r.query.emplace_back(std::move(*key), std::move(*value));
        }
    }

    // r.path joins decoded segments with '/', so a page segment holding a decoded '/' would add a
    // level.
    if (segments.empty() || segments[0] != "api") {
        // The page's own files, whose names never need an escaped '/'.
        for (const std::string& s : segments)
            if (s.find('/') != std::string::npos)
                return refused(400, "the path holds a segment that is not allowed");
        return r;
    }
    // A revision released/N may come unescaped, as two segments after "versions".
    for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
        const std::string& next = segments[i + 1];
        // For example, versions, released, 3, program becomes versions, released/3, program, which
        // matches the .../versions/{revision}/program pattern.
        if (segments[i - 1] == "versions" &&
            (segments[i] == "released" || segments[i] == "RELEASED") && !next.empty() &&
            next.find_first_not_of("0123456789") == std::string::npos) {
            segments[i] += '/' + next;
            segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    bool pathMatched = false;
    for (const Route& candidate : Routes) {
        const auto pattern = split(candidate.pattern.substr(1), '/');
        // A pattern segment starting with '{' matches any segment, even an empty one, and leaves
        // the check to the vault below.
        if (pattern.size() != segments.size()) continue;
        bool match = true;
        for (std::size_t i = 0; i < pattern.size() && match; ++i)
            match = pattern[i][0] == '{' || pattern[i] == segments[i];
        if (!match) continue;
        // A path matched under another method turns the final 404 into a 405.
        pathMatched = true;
        if (candidate.method != method) continue;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const std::string& s = segments[i];
            if (pattern[i] == "{machine}") {
                // Constructing the MachineName runs the vault's check; its Error becomes a 400
                // with the same words.
                if (auto why = vaultRefuses([&] { r.machine.emplace(s); }))
                    return refused(400, *why);
            } else if (pattern[i] == "{revision}") {
                if (auto why = vaultRefuses([&] { vault::parseRevision(s); }))
                    return refused(400, *why);
                r.revision = s;
            }
        }
        r.route = &candidate;
        return r;
    }
    return pathMatched
               ? refused(405, "the API takes no " + std::string(method.substr(0, 16)) + " here")
               : refused(404, "no such API route");
}

Permission sendPermission(std::string_view revision) {
    // No revision, or one that parses as released with number 0, needs SendReleased. Any other
    // revision needs SendAny, including one that does not parse.
    if (revision.empty()) return Permission::SendReleased;
    try {
        const vault::Revision r = vault::parseRevision(revision);
        if (r.kind == vault::Revision::Kind::Released && r.number == 0)
            return Permission::SendReleased;
    } catch (const Error&) {
    }
    return Permission::SendAny;
}

std::string_view cookieValue(std::string_view header, std::string_view name) {
    // Only the first item with the name decides; a later one of the same name is never looked at.
    // A value that is not 1 to 128 characters from A-Z, a-z, 0-9, '-' and '_' (the URL-safe base64
    // alphabet) gives empty.
    for (std::string_view item : split(header, ';')) {
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (item.size() <= name.size() || item.substr(0, name.size()) != name ||
            item[name.size()] != '=')
            continue;
        const std::string_view value = item.substr(name.size() + 1);
        const bool token = !value.empty() && value.size() <= 128 &&
                           std::all_of(value.begin(), value.end(), [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                      (c >= '0' && c <= '9') || c == '-' || c == '_';
                           });
        return token ? value : std::string_view();
    }
    return {};
}

std::string_view bearerToken(std::string_view header) {
    constexpr std::string_view Scheme = "bearer ";
    // OR-ing with 0x20 lowers letters and leaves the space as it is, so "Bearer " and "BEARER "
    // both match. Token characters must lie between space and 127, so a byte of 127 or over fails
    // whether char is signed or not.
    if (header.size() <= Scheme.size() || header.size() > 256) return {};
    for (std::size_t i = 0; i < Scheme.size(); ++i)
        if ((header[i] | 0x20) != Scheme[i]) return {};
    std::string_view token = header.substr(Scheme.size());
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ')
        token.remove_suffix(1);
    const bool printable =
        std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; });
    return printable ? token : std::string_view();
}

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

} // namespace

bool crossOrigin(std::string_view origin, std::string_view host, bool tls) {
    if (origin.empty()) return false;
    const std::string_view scheme = tls ? "https://" : "http://";
    if (origin.substr(0, scheme.size()) != scheme) return true;
    return host.empty() || !sameLetters(origin.substr(scheme.size()), host);
}

bool loopbackHost(std::string_view host) {
    std::string_view name = host;
    // "localhost:8080" leaves ":8080", a colon and 1 to 5 digits, and passes. "127.0.0.1.example"
    // has no colon, so bare is the whole text and fails.
    if (name.substr(0, 5) == "[::1]") {
        name.remove_prefix(5);
    } else {
        const std::size_t colon = name.find(':');
        const std::string_view bare = name.substr(0, colon);
        if (!sameLetters(bare, "localhost") && bare != "127.0.0.1") return false;
        name.remove_prefix(bare.size());
    }
    if (name.empty()) return true;
    if (name[0] != ':' || name.size() < 2 || name.size() > 6) return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace zorva::access
