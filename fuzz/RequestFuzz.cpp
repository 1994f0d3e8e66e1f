// libFuzzer target: what the fleet service's gate reads of a request before
// anything acts on it. The input split at zero bytes gives a method, a
// target, a Cookie, an Authorization, an Origin and a Host header; the whole
// input is also a connection's bytes, counted in chunks whose sizes its own
// bytes choose. What the gate lets through must hold what it promises: names
// and revisions the vault takes, no "." or ".." segment, well-formed tokens,
// and the same verdict on a request's size however its bytes arrive.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "access/RequestSize.h"
#include "access/Requests.h"
#include "common/Error.h"

namespace {

using namespace zorva;
using namespace zorva::access;

[[noreturn]] void broken(const std::string& what, const std::string& input) {
    // Only the first 300 characters are shown, passed through printable.
    std::fprintf(stderr, "request: %s: \"%s\"\n", what.c_str(),
                 printable(input.substr(0, 300)).c_str());
    std::abort();
}

bool revisionTaken(const std::string& text) {
    // True exactly when parseRevision throws no Error.
    try {
        vault::parseRevision(text);
        return true;
    } catch (const Error&) {
        return false;
    }
}

void routed(const std::string& method, const std::string& target) {
    const Routed r = route(method, target);
    // A refusal must keep neither route nor machine and must be a 4xx.
    if (r.status != 200) {
        if (r.route || r.machine) broken("a refused request kept a route or a machine", target);
        if (r.status < 400 || r.status > 499) broken("a refusal that is no 4xx", target);
        return;
    }
    if (r.path.find('\0') != std::string::npos) broken("a NUL got through", target);
    // Finds each "/." and takes it for a "." or ".." segment when the rest is empty, starts with
    // "/", or is "." followed by the end or "/". In "/a/../b", "/." at 2 leaves "./b", a ".."
    // segment. Such a segment is allowed only on a routed request.
    for (std::size_t at = 0; (at = r.path.find("/.", at)) != std::string::npos; ++at) {
        const std::string_view rest = std::string_view(r.path).substr(at + 2);
        if (rest.empty() || rest[0] == '/' ||
            (rest[0] == '.' && (rest.size() == 1 || rest[1] == '/')))
            if (!r.route) broken("a page path with a . or .. segment got through", target);
    }
    for (const auto& [key, value] : r.query)
        if (isRevisionParameter(key) && !revisionTaken(value))
            broken("a revision parameter the vault refuses got through", target);
    if (!r.route) {
        // "/api" and "/api/..." may not pass unrouted, while "/apix" may, since path[4] is 'x'.
        if (r.path.rfind("/api", 0) == 0 && (r.path.size() == 4 || r.path[4] == '/'))
            broken("an API path got through without a route", target);
        return;
    }
    if (r.route->method != method) broken("a route of another method", target);
    // A route whose pattern has {machine} must come with a machine, and one without it must not.
    const bool wantsMachine = r.route->pattern.find("{machine}") != std::string_view::npos;
    if (wantsMachine != r.machine.has_value()) broken("a route without its machine", target);
    if (r.machine && !vault::isMachineName(r.machine->str()))
        broken("a machine name the vault refuses got through", target);
    if (r.route->pattern.find("{revision}") != std::string_view::npos && !revisionTaken(r.revision))
        broken("a revision the vault refuses got through", target);
}

std::string lowerCase(std::string text) {
    // Only ASCII letters are lowered; every other byte stays as it is.
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

void headers(const std::string& cookie, const std::string& authorization, const std::string& origin,
             const std::string& host) {
    const std::string_view id = cookieValue(cookie, "zorva_session");
    // An empty id passes. Otherwise it must be at most 128 characters, all letters, digits, '-' or
    // '_'.
    if (id.size() > 128 ||
        id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
            std::string_view::npos)
        broken("a session id that is no token", cookie);
    const std::string_view token = bearerToken(authorization);
    if (std::any_of(token.begin(), token.end(), [](char c) { return c <= ' ' || c >= 127; }))
        broken("a bearer token with blanks or control characters", authorization);
    // Same origin: none, or exactly this host's.
    if (!crossOrigin(origin, host, false) && !origin.empty() &&
        lowerCase(origin) != "http://" + lowerCase(host))
        broken("another origin taken for this one", origin + " / " + host);
    if (!host.empty() && crossOrigin("http://" + host, host, false))
        broken("this origin taken for another", host);
    // A host taken for loopback must start with one of the three names, then end or go on with ':'
    // and at least one digit, only digits. "localhost:8080" passes, and "localhost.example"
    // aborts.
    if (loopbackHost(host)) {
        const std::string h = lowerCase(host);
        std::size_t n = 0;
        for (const char* name : {"127.0.0.1", "[::1]", "localhost"})
            if (h.rfind(name, 0) == 0) n = std::string_view(name).size();
        const std::string rest = h.substr(n);
        if (n == 0 ||
            (!rest.empty() && (rest[0] != ':' || rest.size() == 1 ||
                               rest.find_first_not_of("0123456789", 1) != std::string::npos)))
            broken("a host taken for loopback", host);
    }
}

void sizes(const std::string& input) {
    const RequestSize::Limits limits{256, 1024};
    RequestSize whole(limits), chunked(limits);
    // Both sides use the same limits, and the whole input is the reference verdict.
    const int verdict = whole.take(input);
    int last = 0;
    std::size_t at = 0, step = 0;
    while (at < input.size()) {
        // Chunk sizes run from 1 to 64, chosen by the input's own bytes in turn. A first byte 'A'
        // (65) gives 65 % 64 + 1 = 2.
        const std::size_t n = 1 + static_cast<unsigned char>(input[step++ % input.size()]) % 64;
        last = chunked.take(std::string_view(input).substr(at, n));
        at += n;
    }
    // Only the verdict after the last chunk must match; an empty input is checked only for an
    // allowed verdict.
    if (!input.empty() && last != verdict) broken("chunks and the whole disagree on a size", input);
    if (verdict != 0 && verdict != 400 && verdict != 411 && verdict != 413 && verdict != 431)
        broken("an unexpected refusal", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields(6);
    std::size_t start = 0;
    // Splits at NUL bytes into at most six fields, and missing fields stay empty. "GET\0/x" gives
    // method "GET" and target "/x". A trailing NUL makes start equal the size, so the next field
    // is empty.
    for (std::size_t i = 0; i < fields.size() && start <= input.size(); ++i) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        fields[i] = input.substr(start, end - start);
        start = end + 1;
    }
    routed(fields[0], fields[1]);
    headers(fields[2], fields[3], fields[4], fields[5]);
    sizes(input);
    return 0;
}
