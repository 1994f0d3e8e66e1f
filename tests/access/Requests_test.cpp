// What the gate reads of a request before anything acts on it: the API's
// routes with their machine names and revisions checked by the vault's
// rules, the headers that carry credentials and origins, and the size of a
// request counted before it is read whole.

#include <gtest/gtest.h>

#include "access/RequestSize.h"
#include "access/Requests.h"

namespace zorva::access {
namespace {

// Each target routes to its permission, with the machine and revision decoded: %5F becomes _, an
// encoded or a literal slash joins released/3, and the query is not part of the revision, so
// head?format=r74 gives head.
TEST(Routes, NameTheirPermissionAndCheckedParameters) {
    const struct {
        std::string method, target;
        Permission permission;
        std::string machine, revision;
    } table[] = {
        {"GET", "/api/machines", Permission::Read, "", ""},
        {"GET", "/api/machines/grinder-3", Permission::Read, "grinder-3", ""},
        {"GET", "/api/machines/g%5F3/versions", Permission::Read, "g_3", ""},
        {"GET", "/api/machines/m1/versions/head~2", Permission::Read, "m1", "head~2"},
        {"GET", "/api/machines/m1/versions/released%2F3/program", Permission::Read, "m1",
         "released/3"},
        {"GET", "/api/machines/m1/compare?a=released&b=3f2a9c", Permission::Read, "m1", ""},
        {"GET", "/api/machines/m1/versions/released/3/program", Permission::Read, "m1",
         "released/3"},
        {"GET", "/api/machines/m1/versions/released/12", Permission::Read, "m1", "released/12"},
        {"GET", "/api/machines/m1/versions/head?format=r74", Permission::Read, "m1", "head"},
        {"POST", "/api/machines/m1/backup", Permission::Backup, "m1", ""},
        {"POST", "/api/backup-all", Permission::Backup, "", ""},
        {"POST", "/api/machines/m1/send", Permission::SendReleased, "m1", ""},
        {"POST", "/api/machines/m1/release", Permission::Release, "m1", ""},
        {"GET", "/api/users", Permission::ManageUsers, "", ""},
    };
    for (const auto& row : table) {
        const Routed r = route(row.method, row.target);
        ASSERT_EQ(r.status, 200) << row.target << ": " << r.error;
        ASSERT_NE(r.route, nullptr) << row.target;
        EXPECT_EQ(r.route->permission, row.permission) << row.target;
        EXPECT_EQ(r.route->changesState(), row.method != "GET");
        EXPECT_EQ(r.machine ? r.machine->str() : "", row.machine) << row.target;
        EXPECT_EQ(r.revision, row.revision) << row.target;
    }
    // The query is split into pairs in order, with values decoded: x=%41 gives A.
    const Routed compare = route("GET", "/api/machines/m1/compare?a=released&b=3f2a9c&x=%41");
    ASSERT_EQ(compare.query.size(), 3u);
    EXPECT_EQ(compare.query[1], (std::pair<std::string, std::string>{"b", "3f2a9c"}));
    EXPECT_EQ(compare.query[2].second, "A");
    // Logging in needs no session; logging out does.
    const Routed login = route("POST", "/api/login");
    EXPECT_FALSE(login.route->needsLogin);
    EXPECT_TRUE(route("POST", "/api/logout").route->needsLogin);
    // Outside /api/ are the page's files, for anyone.
    for (const std::string& page :
         std::vector<std::string>{"/", "/index.html", "/page/app.js", "/machine/m1"}) {
        // Anything outside /api/ routes with status 200 and no route, and is left to the page.
        const Routed r = route("GET", page);
        EXPECT_EQ(r.status, 200) << page;
        EXPECT_EQ(r.route, nullptr) << page;
    }
}

// Every refusal comes with no route and no machine, so nothing downstream gets a name that was not
// checked.
TEST(Routes, ABadMachineNameOrRevisionIsRefusedBeforeAnythingIsBuiltFromIt) {
    const std::string longName(65, 'm');
    const struct {
        std::string method, target;
        int status;
        std::string says;
    } table[] = {
        {"GET", "/api/machines/..%2Fetc/versions", 400, "only letters"},
        {"GET", "/api/machines/../versions", 400, "segment that is not allowed"},
        {"GET", "/api/machines/%2E%2E/versions", 400, "segment that is not allowed"},
        {"GET", "/api/machines/a%2Fb/versions", 400, "only letters"},
        {"GET", "/api/machines/m%00/versions", 400, "segment that is not allowed"},
        {"GET", "/api/machines/" + longName, 400, "longer than 64"},
        {"GET", "/api/machines/m%201", 400, "only letters"},
        {"GET", "/api/machines/%C4%8Dm", 400, "only letters"},
        {"GET", "/api/machines/m1/versions/..%2F..%2Fetc", 400, "is none of head"},
        {"GET", "/api/machines/m1/versions/HEAD%00", 400, "segment that is not allowed"},
        {"GET", "/api/machines/m1/versions/refs%2Fheads%2Fmain", 400, "is none of head"},
        {"GET", "/api/machines/m1/versions/" + std::string(41, 'a'), 400, "is none of head"},
        {"GET", "/api/machines/m1/compare?a=head&b=..%2F1", 400, "is none of head"},
        {"GET", "/api/machines/m1/compare?a=%00", 400, "is none of head"},
        {"GET", "/api/machines/m1/compare?a=%zz", 400, "broken percent escape"},
        {"GET", "/api/machines/m%4", 400, "broken percent escape"},
        {"GET", "/api/machines/m%", 400, "broken percent escape"},
        {"GET", "/api/" + std::string(3000, 'a'), 414, "too long"},
        {"GET", "api/machines", 400, "no path"},
        {"GET", "", 400, "no path"},
        {"GET", "/api/nothing", 404, "no such API route"},
        {"GET", "/api/machines/m1/versions/head/program/more", 404, "no such API route"},
        {"GET", "/api/machines/m1/versions/released/x", 404, "no such API route"},
        {"GET", "/api/machines/m1/released/3", 404, "no such API route"},
        {"GET", "/api/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q", 404, "no such page"},
        {"DELETE", "/api/machines/m1", 405, "takes no DELETE"},
        {"GET", "/api/machines/m1/backup", 405, "takes no GET"},
        {"GET", "/../etc/passwd", 400, "segment that is not allowed"},
        {"GET", "/page/..%2Fetc", 400, "segment that is not allowed"},
    };
    // A percent-decoded slash in a name fails the character rule, while .. and a NUL fail as
    // segments even when escaped. A name of 65 characters is too long, and a target of 3000
    // characters gets 414.
    for (const auto& row : table) {
        const Routed r = route(row.method, row.target);
        EXPECT_EQ(r.status, row.status) << row.target << ": " << r.error;
        EXPECT_NE(r.error.find(row.says), std::string::npos) << row.target << ": " << r.error;
        EXPECT_EQ(r.route, nullptr) << row.target;
        EXPECT_FALSE(r.machine.has_value()) << row.target;
    }
}

// Only the released version needs SendReleased: empty text, or released in any case. Any other
// revision, even released with a trailing space, needs SendAny.
TEST(Routes, SendingAnythingButTheReleasedVersionNeedsMore) {
    EXPECT_EQ(sendPermission(""), Permission::SendReleased);
    EXPECT_EQ(sendPermission("released"), Permission::SendReleased);
    EXPECT_EQ(sendPermission("RELEASED"), Permission::SendReleased);
    for (const std::string& other :
         std::vector<std::string>{"released/2", "head", "head~1", "3f2a9c", "junk", "released "})
        EXPECT_EQ(sendPermission(other), Permission::SendAny) << other;
}

// cookieValue finds the exact name among several cookies and trims spaces around the pair. An
// empty value, a space or quote inside, 129 characters or an embedded NUL all give the empty
// string.
TEST(Headers, GiveTheSessionCookieAndTheTokenOnlyWhenWellFormed) {
    const std::string id(43, 'A');
    const struct {
        std::string header, value;
    } cookies[] = {
        {"zorva_session=" + id, id},
        {"theme=dark; zorva_session=" + id + "; lang=cs", id},
        {"  zorva_session=abc-_9  ", "abc-_9"},
        {"xzorva_session=" + id, ""},
        {"zorva_session", ""},
        {"zorva_session=", ""},
        {"zorva_session=a b", ""},
        {"zorva_session=\"abc\"", ""},
        {"zorva_session=" + std::string(129, 'a'), ""},
        {std::string("zorva_session=a\0b", 17), ""},
        {"", ""},
    };
    for (const auto& c : cookies)
        EXPECT_EQ(cookieValue(c.header, "zorva_session"), c.value) << c.header;

    // The scheme matches in any case, and spaces around the token are dropped. A missing token, no
    // space after the scheme, an inner space, a control character or 300 characters give the empty
    // string.
    EXPECT_EQ(bearerToken("Bearer abc.def"), "abc.def");
    EXPECT_EQ(bearerToken("bearer   abc  "), "abc");
    for (const std::string& bad :
         std::vector<std::string>{"Basic abc", "Bearer", "Bearer ", "Bearerabc", "Bearer a b",
                                  "Bearer a\x01", "Bearer " + std::string(300, 'a')})
        EXPECT_EQ(bearerToken(bad), "") << bad;
}

TEST(Headers, TellACrossSiteRequestAndAHostOtherThanLoopback) {
    EXPECT_FALSE(crossOrigin("", "shop:8080", false)) << "no Origin: not a browser's";
    EXPECT_FALSE(crossOrigin("http://shop:8080", "shop:8080", false));
    EXPECT_FALSE(crossOrigin("https://Shop.lan", "shop.lan", true));
    EXPECT_TRUE(crossOrigin("http://shop.lan", "shop.lan", true)) << "the scheme counts";
    EXPECT_TRUE(crossOrigin("https://evil.example", "shop.lan", true));
    EXPECT_TRUE(crossOrigin("http://shop:8081", "shop:8080", false));
    EXPECT_TRUE(crossOrigin("null", "shop:8080", false));
    EXPECT_TRUE(crossOrigin("http://localhost:8174", "127.0.0.1:8174", false));
    EXPECT_TRUE(crossOrigin("http://127.0.0.1:9000", "127.0.0.1:8174", false));
    EXPECT_TRUE(crossOrigin("http://shop:8080", "", false));

    // loopbackHost reads a Host header: a loopback name or address, optionally followed by a port
    // of digits.
    for (const std::string& host : std::vector<std::string>{
             "127.0.0.1", "127.0.0.1:8080", "localhost:1", "LOCALHOST", "[::1]", "[::1]:65535"})
        EXPECT_TRUE(loopbackHost(host)) << host;
    // Refused: a longer name that hides loopback, a trailing dot, an empty or non-digit port, a
    // seven-digit port, and 127.0.0.2.
    for (const std::string& host : std::vector<std::string>{
             "", "evil.example:8080", "127.0.0.1.evil.example", "localhost.", "127.0.0.2", "[::1]x",
             "localhost:", "localhost:80a", "127.0.0.1:1234567", "10.0.0.1", "127.0.0.1.nip.io:80",
             "[::2]:8174"})
        EXPECT_FALSE(loopbackHost(host)) << host;
}

// The bytes fed one at a time, and all at once: the same verdict either way.
int fed(const std::string& bytes, RequestSize::Limits limits = {1024, 4096}) {
    // Two counters with the same limits: one gets all the bytes in a single take, the other one
    // byte per take. Both must end with the same verdict, so no state is lost at a chunk boundary.
    RequestSize whole(limits), byByte(limits);
    const int a = whole.take(bytes);
    int b = 0;
    for (const char c : bytes)
        b = byByte.take(std::string_view(&c, 1));
    EXPECT_EQ(a, b) << bytes.substr(0, 200);
    return a;
}

// 0 means not refused. With limits {1024, 4096} as in fed, a 4096-byte body passes, while a
// Content-Length of 4097 is refused with 413 from the head alone. A 1024-byte Cookie header pushes
// the head past 1024 and gets 431.
TEST(RequestSize, ARequestTooLargeIsRefusedAsSoonAsItsHeadSaysSo) {
    const std::string get = "GET /api/machines HTTP/1.1\r\nHost: x\r\n\r\n";
    auto post = [](const std::string& length, const std::string& body = "") {
        return "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + length + "\r\n\r\n" +
               body;
    };
    const struct {
        std::string bytes;
        int status;
    } table[] = {
        {get, 0},
        {get + get + get, 0}, // one connection, one request after another
        {"\r\n" + get, 0},
        {post("4096", std::string(4096, 'x')) + get, 0},
        {post("4097"), 413}, // the body has not come, and never need
        {post("99999999999999999999"), 400},
        {post("12x"), 400},
        {post(""), 400},
        {"POST / HTTP/1.1\r\ncontent-length: 5\r\nContent-Length: 6\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\ncontent-length: 5\r\nContent-Length: 5\r\n\r\nhello", 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        {"GET / HTTP/1.1\r\nCookie: " + std::string(1024, 'c') + "\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\nX: " + std::string(5000, 'c'), 431}, // never ends its head
        {"GET / HTTP/1.1\nHost: x\n\n", 0},
        // A body's bytes are not read as the next head: a body of 4 blanks
        // and a head too large after it.
        {post("4", "\r\n\r\n") + "GET / HTTP/1.1\r\nX: " + std::string(2000, 'y'), 431},
        // A WebSocket's bytes after its handshake are not HTTP.
        {"GET /api/events HTTP/1.1\r\nUpgrade: websocket\r\n\r\n" + std::string(10000, 'w'), 0},
        {"POST /api/events HTTP/1.1\r\nUpgrade: websocket\r\nContent-Length: 3\r\n\r\n", 400},
    };
    // A Content-Length that overflows, holds a non-digit or is empty gives 400, as do two
    // differing lengths under names of different case; two equal lengths pass. A chunked body gets
    // 411, and lines ending in a bare newline are read. A body is skipped by its length, so its
    // blank lines end no head.
    for (const auto& row : table)
        EXPECT_EQ(fed(row.bytes), row.status) << row.bytes.substr(0, 120);

    // Once refused, always refused.
    RequestSize size({1024, 4096});
    EXPECT_EQ(size.take(post("5000")), 413);
    // A well-formed GET after a 413 still gets 413: the first refusal is kept.
    EXPECT_EQ(size.take(get), 413);
}

} // namespace
} // namespace zorva::access
