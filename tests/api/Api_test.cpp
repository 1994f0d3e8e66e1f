// The API's routes on a shop in virtual time: what each answers, and how
// every bad request is refused.

#include "api/Api.h"

#include <gtest/gtest.h>

#include "support/FakeShop.h"
#include "vault/VaultJson.h"

namespace zorva::api {
namespace {

// request fills in the method, the path, the query and the body fields already parsed, and leaves
// the other members of Request at their defaults.
Request request(const std::string& method, const std::string& path,
                std::map<std::string, std::string> query = {},
                std::map<std::string, std::string> fields = {}) {
    Request r;
    r.method = method;
    r.path = path;
    r.query = std::move(query);
    r.fields = std::move(fields);
    return r;
}

struct ApiRig : test::ShopRig {
    Api api{fleet};

    Response ask(const std::string& method, const std::string& path,
                 std::map<std::string, std::string> query = {},
                 std::map<std::string, std::string> fields = {}) {
        return ask(request(method, path, std::move(query), std::move(fields)));
    }
    // The test needs handle to call back before it returns. If it has not, the test fails and gets
    // an empty Response.
    Response ask(const Request& r) {
        std::optional<Response> answer;
        api.handle(r, [&answer](Response a) { answer = std::move(a); });
        EXPECT_TRUE(answer) << r.method << " " << r.path << ": no answer";
        return answer.value_or(Response{});
    }
    // A shop of two machines, m1 backed up twice with different programs.
    void withHistory() {
        fleet.start(config(2));
        shop.clock.advance(6'000);
        for (std::uint8_t seed : {40, 41}) {
            shop["m1"].r74.program = test::R74Model::sampleProgram(seed);
            const std::size_t before = told("transferFinished", "m1").size();
            EXPECT_EQ(ask("POST", "/api/machines/m1/backup").status, 202);
            EXPECT_TRUE(advanceUntil([&] { return told("transferFinished", "m1").size() > before; },
                                     60'000));
            shop.clock.advance(6'000);
        }
    }
};

bool has(const std::string& json, const std::string& part) {
    return json.find(part) != std::string::npos;
}

// The vault answers must match the vault's own JSON. A program fetched by an 8-character id prefix
// with format r74, or by head/program, is the raw bytes, and its file name takes the first 12
// characters of the id.
TEST(Api, ReadsTheShopAndItsHistory) {
    ApiRig rig;
    rig.withHistory();

    const Response all = rig.ask("GET", "/api/machines");
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.contentType, "application/json");
    EXPECT_TRUE(
        has(all.body, "{\"machines\":[{\"machine\":\"m1\",\"port\":\"tcp://127.0.0.1:7001\""))
        << all.body;
    EXPECT_TRUE(has(all.body, "\"machine\":\"m2\"")) << all.body;
    EXPECT_TRUE(
        has(rig.ask("GET", "/api/machines/m1").body, "\"lastTransfer\":{\"command\":\"backup\""));

    const Response versions = rig.ask("GET", "/api/machines/m1/versions");
    EXPECT_EQ(versions.status, 200);
    vault::Vault v(rig.dir / "vault");
    const auto log = v.log(vault::MachineName("m1"));
    ASSERT_EQ(log.size(), 2u);
    // Newest first, as zorva-vault log --json has them.
    EXPECT_EQ(versions.body, vault::logJson(vault::MachineName("m1"), log));

    const Response head = rig.ask("GET", "/api/machines/m1/versions/head~1");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, vault::toJson(log[1]));

    const std::string newest(rig.shop["m1"].program());
    for (const Response& program :
         {rig.ask("GET", "/api/machines/m1/versions/" + log[0].id.substr(0, 8),
                  {{"format", "r74"}}),
          rig.ask("GET", "/api/machines/m1/versions/head/program")}) {
        EXPECT_EQ(program.status, 200);
        EXPECT_EQ(program.contentType, "application/octet-stream");
        EXPECT_EQ(program.body, newest);
        EXPECT_EQ(program.fileName, "m1-" + log[0].id.substr(0, 12) + ".R74");
    }

    const Response compared =
        rig.ask("GET", "/api/machines/m1/compare", {{"a", "head~1"}, {"b", "head"}});
    EXPECT_EQ(compared.status, 200);
    EXPECT_TRUE(has(compared.body, "\"differingBytes\":")) << compared.body;
    EXPECT_FALSE(has(compared.body, "\"differingBytes\":0,")) << compared.body;

    // Released with a reason, then sent back: the release by its number.
    const Response released = rig.ask("POST", "/api/machines/m1/release", {},
                                      {{"revision", "head~1"}, {"reason", "trial run passed"}});
    EXPECT_EQ(released.status, 200) << released.body;
    EXPECT_TRUE(has(rig.ask("GET", "/api/machines/m1/versions/released/1").body,
                    "\"id\":\"" + log[1].id + "\""));
    // A send with no fields sends the released version, here log[1]. While it runs, m1 refuses
    // another backup with 409. A first backup of all machines is accepted, and a second one is
    // refused.
    const Response sent = rig.ask("POST", "/api/machines/m1/send");
    EXPECT_EQ(sent.status, 202) << sent.body;
    EXPECT_TRUE(has(sent.body, "\"version\":{\"id\":\"" + log[1].id)) << sent.body;
    EXPECT_EQ(rig.ask("POST", "/api/machines/m1/backup").status, 409);
    EXPECT_EQ(rig.ask("POST", "/api/backup-all").status, 202);
    EXPECT_EQ(rig.ask("POST", "/api/backup-all").status, 409);
}

// Every refusal must be a JSON error object with the expected status and a message containing the
// given text, where an empty text matches any message.
TEST(Api, RefusesBadRequestsWithAJsonError) {
    ApiRig rig;
    rig.withHistory();
    struct Case {
        const char* what;
        Request request;
        int status;
        const char* error;
    };
    Request tooLarge = request("POST", "/api/machines/m1/release");
    // One byte over MaxBodyBytes, the 65536 bytes the message names, gives 413.
    tooLarge.bodyBytes = Api::MaxBodyBytes + 1;
    Request notJson = request("POST", "/api/machines/m1/send");
    // bodyError stands for a body that failed to parse before the request reached the API.
    notJson.bodyError = "the body is no JSON object: unterminated string at 12";
    const Case cases[] = {
        {"a page outside the API", request("GET", "/index.html"), 404, "no such page"},
        {"an unknown route", request("GET", "/api/tools"), 404, "no such route"},
        {"an unknown action", request("POST", "/api/machines/m1/explode"), 404, "no such route"},
        {"a wrong method", request("DELETE", "/api/machines/m1"), 405,
         "DELETE /api/machines/m1: use GET"},
        {"a backup by GET", request("GET", "/api/machines/m1/backup"), 405, "GET "},
        {"a bad machine name", request("GET", "/api/machines/..%2F..%2Fetc"), 400,
         "is no machine name"},
        {"a name with a NUL", request("GET", std::string("/api/machines/a\0b", 17)), 400,
         "is no machine name"},
        {"a name too long", request("POST", "/api/machines/" + std::string(65, 'x') + "/backup"),
         400, ""},
        {"an unknown machine", request("POST", "/api/machines/m9/backup"), 404,
         "no machine m9 in the shop"},
        {"versions of an unknown machine", request("GET", "/api/machines/m9/versions"), 404, ""},
        {"an unknown revision", request("GET", "/api/machines/m1/versions/head~9"), 404, ""},
        {"a revision that is a path", request("GET", "/api/machines/m1/versions/..%2Fconfig"), 400,
         ""},
        {"a ref in place of a revision",
         request("GET", "/api/machines/m1/versions/refs/heads/main"), 400, ""},
        {"a revision of another machine", request("GET", "/api/machines/m2/versions/head"), 404,
         ""},
        {"an unknown format", request("GET", "/api/machines/m1/versions/head", {{"format", "xml"}}),
         400, "give r74 or json"},
        {"a compare of one", request("GET", "/api/machines/m1/compare", {{"a", "head"}}), 400,
         "compare needs two revisions"},
        {"a body too large", tooLarge, 413, "the body is larger than 65536 bytes"},
        {"a body that is no JSON", notJson, 400, "the body is no JSON object"},
        {"an unknown field", request("POST", "/api/machines/m1/send", {}, {{"revison", "head"}}),
         400, "unknown field"},
        {"a release without a reason",
         request("POST", "/api/machines/m1/release", {}, {{"revision", "head"}}), 400, ""},
        {"a release without a revision",
         request("POST", "/api/machines/m1/release", {}, {{"reason", "why"}}), 400,
         "release needs a revision"},
        {"a send of what is no version",
         request("POST", "/api/machines/m1/send", {}, {{"revision", "released/7"}}), 404, ""},
        {"the events without a WebSocket", request("GET", "/api/events"), 426,
         "the events come over a WebSocket"},
    };
    for (const Case& c : cases) {
        const Response r = rig.ask(c.request);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(r.contentType, "application/json") << c.what;
        EXPECT_EQ(r.body.rfind("{\"error\":\"", 0), 0u) << c.what << ": " << r.body;
        EXPECT_TRUE(has(r.body, c.error)) << c.what << ": " << r.body;
    }
    // Nothing of that moved a machine or the vault.
    EXPECT_EQ(rig.shop["m1"].r74.requests, 2);
    EXPECT_TRUE(rig.shop["m1"].r74.programFrames.empty());
    vault::Vault v(rig.dir / "vault");
    EXPECT_EQ(v.log(vault::MachineName("m1")).size(), 2u);
    EXPECT_FALSE(v.status(vault::MachineName("m1")).released);
}

} // namespace
} // namespace zorva::api
