/*
 * Turns decoded HTTP requests into calls on the fleet, and its answers into responses. handle
 * refuses oversized bodies and paths outside /api, then splits the path into segments. route walks
 * those segments by count and name, checking the method and the body's fields before each fleet
 * call. Fleet calls that take a callback reply later; the rest reply at once. Every error uses the
 * {"error": why} form made by errorResponse.
 */
#include "api/Api.h"

#include <set>

#include "texts/Printable.h"
#include "vault/Names.h"
#include "vault/VaultJson.h"

namespace zorva::api {

using fleet::Answer;

// Busy maps to 409 Conflict; Failed, and any value outside the listed kinds, falls through to 500.
int httpStatus(Answer::Kind kind) {
    switch (kind) {
    case Answer::Kind::Ok:
        return 200;
    case Answer::Kind::Accepted:
        return 202;
    case Answer::Kind::BadInput:
        return 400;
    case Answer::Kind::NotFound:
        return 404;
    case Answer::Kind::Busy:
        return 409;
    case Answer::Kind::Failed:
        break;
    }
    return 500;
}

// Only a program answer changes the content type and offers a file name; every other answer stays
// JSON.
Response toResponse(const Answer& answer) {
    Response r;
    r.status = httpStatus(answer.kind);
    r.body = answer.body;
    if (answer.program) {
        r.contentType = "application/octet-stream";
        r.fileName = answer.fileName;
    }
    return r;
}

Response errorResponse(int status, const std::string& why) {
    Response r;
    r.status = status;
    r.body = vault::JsonObject().text("error", why).str();
    return r;
}

namespace {

// Splits on '/' and drops empty segments: "//api//machines/" gives {"api", "machines"}. The loop
// runs until at passes the end, so a last segment with no trailing slash is kept.
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) out.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

// Rejoins with single slashes: {"released", "3"} gives "released/3".
std::string joined(std::vector<std::string>::const_iterator from,
                   std::vector<std::string>::const_iterator to) {
    std::string out;
    for (auto it = from; it != to; ++it)
        out += (out.empty() ? "" : "/") + *it;
    return out;
}

// Refuses a body with fields the route does not know: a misspelt one would
// otherwise be dropped in silence.
bool unknownField(const Request& request, const std::set<std::string>& known,
                  const std::function<void(Response)>& reply) {
    // A body that could not be parsed is refused before its fields are looked at.
    if (!request.bodyError.empty()) {
        reply(errorResponse(400, request.bodyError));
        return true;
    }
    for (const auto& [key, value] : request.fields) {
        if (!known.count(key)) {
            reply(errorResponse(400, "unknown field \"" + printable(key) + "\""));
            return true;
        }
    }
    return false;
}

// A missing field and an empty one both give an empty string.
std::string field(const Request& request, const std::string& key) {
    const auto it = request.fields.find(key);
    return it == request.fields.end() ? std::string() : it->second;
}

std::string queryValue(const Request& request, const std::string& key) {
    const auto it = request.query.find(key);
    return it == request.query.end() ? std::string() : it->second;
}

} // namespace

void Api::handle(const Request& request, std::function<void(Response)> reply) {
    // Checked before the path, so any oversized request gets 413, whatever its route.
    if (request.bodyBytes > MaxBodyBytes) {
        reply(errorResponse(413,
                            "the body is larger than " + std::to_string(MaxBodyBytes) + " bytes"));
        return;
    }
    const std::vector<std::string> path = segments(request.path);
    if (path.empty() || path[0] != "api") {
        reply(errorResponse(404, "no such page: the API is under /api/"));
        return;
    }
    route(request, path, reply);
}

void Api::route(const Request& request, const std::vector<std::string>& path,
                const std::function<void(Response)>& reply) {
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    // Copies reply into the lambda, so fleet callbacks can still call it after route has returned.
    const auto answer = [reply](const Answer& a) { reply(toResponse(a)); };
    const auto wrongMethod = [&](const char* allowed) {
        reply(errorResponse(405,
                            request.method + " " + printable(request.path) + ": use " + allowed));
    };
    const std::size_t n = path.size();

    // This path is served only as a WebSocket; a plain request for it gets 426.
    if (n == 2 && path[1] == "events") {
        return reply(errorResponse(426, "the events come over a WebSocket: upgrade the request"));
    }
    if (n == 2 && path[1] == "backup-all") {
        if (!post) return wrongMethod("POST");
        if (unknownField(request, {}, reply)) return;
        // An empty string means the backups started; any other text is the reason for refusing,
        // sent as 409.
        const std::string why = fleet_.backupAll({}, {}, {});
        if (!why.empty()) return reply(errorResponse(409, why));
        return reply(
            Response{202, "application/json", vault::JsonObject().flag("started", true).str(), {}});
    }
    // Anything with fewer than two segments, or not under machines, ends here.
    if (n < 2 || path[1] != "machines") return reply(errorResponse(404, "no such route"));
    if (n == 2) {
        if (!get) return wrongMethod("GET");
        return reply(Response{200, "application/json", fleet_.machinesJson(), {}});
    }
    const std::string& name = path[2];
    if (n == 3) {
        if (!get) return wrongMethod("GET");
        return answer(fleet_.machine(name));
    }
    const std::string& what = path[3];
    if (what == "versions") {
        if (!get) return wrongMethod("GET");
        // With exactly four segments, the whole list of versions is asked for.
        if (n == 4) return fleet_.versions(name, answer);
        // A revision may hold a slash itself (released/3).
        const bool program = n > 5 && path.back() == "program";
        const std::string revision =
            joined(path.begin() + 4, program ? path.end() - 1 : path.end());
        const std::string format = queryValue(request, "format");
        // Only r74 or json is accepted; an empty format means json.
        if (!format.empty() && format != "r74" && format != "json")
            return reply(
                errorResponse(400, "format \"" + printable(format) + "\": give r74 or json"));
        // Either the "program" suffix or format=r74 gives the program rather than the version's
        // JSON.
        if (program || format == "r74") return fleet_.program(name, revision, answer);
        return fleet_.version(name, revision, answer);
    }
    // Every other action takes exactly four segments, so extra segments get 404.
    if (n != 4) return reply(errorResponse(404, "no such route"));
    if (what == "compare") {
        if (!get) return wrongMethod("GET");
        const std::string a = queryValue(request, "a");
        const std::string b = queryValue(request, "b");
        // Both revisions are required; an empty value counts as missing.
        if (a.empty() || b.empty())
            return reply(errorResponse(400, "compare needs two revisions: ?a=REV&b=REV"));
        return fleet_.compare(name, a, b, answer);
    }
    if (what == "backup") {
        if (!post) return wrongMethod("POST");
        if (unknownField(request, {}, reply)) return;
        return answer(fleet_.backup(name, request.user));
    }
    if (what == "send") {
        if (!post) return wrongMethod("POST");
        // An absent revision is passed to the fleet as an empty string.
        if (unknownField(request, {"revision"}, reply)) return;
        return fleet_.send(name, field(request, "revision"), request.user, answer);
    }
    if (what == "release") {
        if (!post) return wrongMethod("POST");
        if (unknownField(request, {"revision", "reason"}, reply)) return;
        // The revision is required here, while the reason may be empty.
        if (field(request, "revision").empty())
            return reply(errorResponse(400, "release needs a revision: {\"revision\": REV, "
                                            "\"reason\": TEXT}"));
        return fleet_.release(name, field(request, "revision"), field(request, "reason"),
                              request.user, answer);
    }
    // A fourth segment that is none of the known actions.
    reply(errorResponse(404, "no such route"));
}

} // namespace zorva::api
