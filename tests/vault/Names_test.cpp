// What the vault takes from outside before it touches the repository:
// machine names, revisions and the texts of a record, and zorva-vault's
// command line; and what a record's message carries there and back.

#include <gtest/gtest.h>

#include "common/Error.h"
#include "vault/Record.h"
#include "vault/VaultError.h"
#include "vaultcli/Options.h"

namespace zorva::vault {
namespace {

// The error's description when f raises one, else "".
template <class F> std::string refusal(F f) {
    try {
        f();
    } catch (const Error& e) {
        // Every refusal checked through this helper must be a BadInput; an Error with another
        // number still returns its description, but the test fails here.
        EXPECT_EQ(e.number(), BadInput) << e.description();
        return e.description();
    }
    // An empty result means f returned normally, so callers compare with "" to assert that an
    // input was accepted.
    return "";
}

// The bounds are pinned from both sides: 64 characters pass unchanged through str(), and 65 are
// refused.
TEST(MachineNames, TakeLettersDigitsDashAndUnderscoreUpTo64) {
    for (const std::string& good :
         std::vector<std::string>{"grinder3", "G-7_left", "a", std::string(64, 'x')})
        EXPECT_EQ(MachineName(good).str(), good);
    // Each row's says is a fragment that must occur in the refusal's description; an empty says
    // means the name must be accepted.
    const struct {
        std::string name;
        std::string says;
    } bad[] = {
        {"", "empty"},
        {std::string(65, 'x'), "longer than 64"},
        {"../etc", "only letters"},
        {"a/b", "only letters"},
        {"grinder 3", "only letters"},
        {"-", ""}, // accepted: a dash alone is a name
        {"HEAD.lock", "only letters"},
        {"m\n", "only letters"},
        {"stroj\xC4\x8D", "only letters"},
        {std::string("a\0b", 3), "only letters"},
    };
    for (const auto& c : bad) {
        // The temporary MachineName is built only so that its constructor runs its checks; the
        // object is discarded at once.
        const std::string why = refusal([&] { MachineName{c.name}; });
        // Only the "-" row takes this branch: a lone dash is a legal name, while a path, a space,
        // a dot, a newline, non-ASCII bytes and an embedded NUL are all refused.
        if (c.says.empty()) {
            EXPECT_EQ(why, "") << c.name;
        } else {
            EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
        }
    }
}

TEST(Revisions, TakeTheDocumentedFormsAndNothingElse) {
    using K = Revision::Kind;
    // back is the count after "~", number is the count after "released/", and id comes back
    // lower-cased, so "a1B2" yields "a1b2".
    const struct {
        std::string text;
        K kind;
        unsigned back, number;
        std::string id;
    } good[] = {
        {"head", K::Head, 0, 0, ""},
        {"HEAD", K::Head, 0, 0, ""},
        {"head~0", K::Head, 0, 0, ""},
        {"HEAD~12", K::Head, 12, 0, ""},
        {"released", K::Released, 0, 0, ""},
        {"released/3", K::Released, 0, 3, ""},
        {"a1B2", K::Id, 0, 0, "a1b2"},
        {std::string(40, 'f'), K::Id, 0, 0, std::string(40, 'f')},
    };
    for (const auto& c : good) {
        const Revision r = parseRevision(c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text;
        EXPECT_EQ(r.back, c.back) << c.text;
        EXPECT_EQ(r.number, c.number) << c.text;
        EXPECT_EQ(r.id, c.id) << c.text;
    }
    // These strings pin the refusals. "abc" is too short while "a1B2" passes, so an id needs at
    // least four hex digits, and 41 digits is too many. "head~9999999999" exceeds an unsigned
    // 32-bit back and must be refused rather than wrapped. "released/0" is refused because release
    // numbers start at 1. Option-like and range-like texts are also refused.
    for (const std::string& bad : std::vector<std::string>{
             "", "abc", std::string(41, 'a'), "head~", "head~-1", "head~1x", "HEAD^",
             "head~9999999999", "released/0", "released/", "released/x", "machines/other",
             "refs/heads/machines/a", "master", "@{1}", ":/fix", "a1b2..c3d4", "--all", "-o"})
        EXPECT_NE(refusal([&] { parseRevision(bad); }), "") << bad;
}

TEST(RecordTexts, AreTrimmedAndRefusedWithTheirFieldNamed) {
    // Spaces around the text are trimmed, and multibyte UTF-8 such as "ř" and "ß" is kept as it
    // is.
    EXPECT_EQ(checkedText("reason", "  new wheel  ", 500), "new wheel");
    EXPECT_EQ(checkedText("reason", "Přebroušeno ß", 500), "Přebroušeno ß");
    const struct {
        std::string text;
        std::string says;
    } bad[] = {
        {"two\nlines", "control character"},
        {"tab\there", "control character"},
        {"c1 \xC2\x9B", "control character"},
        {"\xFF\xFE", "not valid UTF-8"},
        {"\xC0\xAF", "not valid UTF-8"}, // an overlong '/'
        {std::string(501, 'r'), "longer than 500"},
    };
    // Each refusal must name the field that was passed in, "reason", as well as the kind of fault.
    for (const auto& c : bad) {
        const std::string why = refusal([&] { checkedText("reason", c.text, 500); });
        EXPECT_NE(why.find("reason"), std::string::npos) << why;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    // printable turns ESC and the invalid byte 0xFF into '?' and keeps the printable "[2J", so
    // "ok\x1B[2J\xFFz" becomes "ok?[2J?z".
    EXPECT_EQ(printable("ok\x1B[2J\xFFz"), "ok?[2J?z");

    // The fields are action, port, user, host and reason; an empty reason is accepted here.
    StoreInfo info{Action::Send, "COM1", "anna", "pc1", ""};
    EXPECT_NO_THROW(checkedStoreInfo(info));
    // An empty user or host is refused, and so is a '<' or '>' in either.
    for (const auto& [user, host] :
         {std::pair{"", "pc1"}, {"anna", ""}, {"an<na", "pc1"}, {"anna", "pc>1"}})
        EXPECT_NE(refusal([&, u = user, h = host] {
                      checkedStoreInfo({Action::Send, "COM1", u, h, ""});
                  }),
                  "");
    EXPECT_NE(refusal([] {
                  // A reason of spaces alone counts as empty once it is trimmed.
                  checkedReleaseInfo({"anna", "pc1", "   "});
              }).find("reason is empty"),
              std::string::npos);
}

TEST(VersionMessages, CarryEveryFieldThroughGitsTrailers) {
    const StoreInfo info = checkedStoreInfo({Action::Restore, "rfc2217://mill-3:7001", "anna",
                                             "pc1.shop.lan", "back to: the one of Monday"});
    // The comment "  SHAFT 12\x1B" is trimmed and its ESC is shown as '?', which gives the subject
    // line "restore mill-3: SHAFT 12?".
    const std::string message =
        versionMessage(MachineName("mill-3"), info, "  SHAFT 12\x1B", std::string(64, 'a'));
    EXPECT_EQ(message.substr(0, message.find('\n')), "restore mill-3: SHAFT 12?");
    Version v;
    // Every field survives the round trip, including a reason that itself contains ": ".
    readVersionMessage(message, v);
    EXPECT_EQ(v.action, "restore");
    EXPECT_EQ(v.machine, "mill-3");
    EXPECT_EQ(v.port, "rfc2217://mill-3:7001");
    EXPECT_EQ(v.user, "anna");
    EXPECT_EQ(v.host, "pc1.shop.lan");
    EXPECT_EQ(v.reason, "back to: the one of Monday");
    EXPECT_EQ(v.sha256, std::string(64, 'a'));
    EXPECT_EQ(v.comment, "SHAFT 12?");

    // A commit a person made by hand: no trailers, nothing made up.
    Version hand;
    // A message without trailers leaves every field empty instead of guessing values.
    readVersionMessage("fixed it\n\nby hand\n", hand);
    EXPECT_EQ(hand.action, "");
    EXPECT_EQ(hand.sha256, "");

    Release r;
    readReleaseMessage(releaseMessage(MachineName("mill-3"), 7,
                                      checkedReleaseInfo({"boss", "office", "trial run passed"}),
                                      "SHAFT 12"),
                       r);
    EXPECT_EQ(r.user, "boss");
    EXPECT_EQ(r.host, "office");
    EXPECT_EQ(r.reason, "trial run passed");
}

TEST(VaultCommandLine, TakesEachCommandsArgumentsAndOptionsOnly) {
    // env stands in for the vault location taken from the environment; a null env makes a command
    // that needs a vault fail with an error naming ZORVA_VAULT.
    const auto parse = [](std::vector<std::string> args, const char* env = "/srv/vault") {
        return parseVaultOptions(args, env);
    };
    // Options may follow the positional arguments and come in any order.
    const auto ok =
        parse({"store", "m1", "f.R74", "--action", "backup", "--json", "--port", "COM2"});
    ASSERT_TRUE(ok.options) << ok.error;
    EXPECT_EQ(ok.options->vault, "/srv/vault");
    EXPECT_EQ(ok.options->action, Action::Backup);
    EXPECT_EQ(ok.options->port, "COM2");
    EXPECT_TRUE(ok.options->json);
    // A --vault given before the command takes precedence over env.
    EXPECT_EQ(parse({"--vault", "/v", "status"}).options->vault, "/v");

    const struct {
        std::vector<std::string> args;
        std::string says;
    } bad[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"log"}, "takes 1 argument"},
        {{"diff", "m", "a"}, "takes 3"},
        {{"show", "m", "head"}, "needs -o"},
        {{"release", "m", "head"}, "needs --reason"},
        {{"store", "m", "f"}, "needs --action"},
        {{"store", "m", "f", "--action", "upload"}, "none of backup"},
        {{"log", "m", "--reason", "x"}, "takes no option --reason"},
        {{"log", "m", "--max", "-3"}, "not a number"},
        {{"log", "m", "--max"}, "needs a value"},
    };
    for (const auto& c : bad) {
        const auto p = parse(c.args);
        EXPECT_FALSE(p.options);
        EXPECT_NE(p.error.find(c.says), std::string::npos) << p.error;
    }
    EXPECT_NE(parse({"status"}, nullptr).error.find("ZORVA_VAULT"), std::string::npos);
    // textconv works without any vault location, so it is accepted with a null env.
    EXPECT_TRUE(parse({"textconv", "f"}, nullptr).options);
}

} // namespace
} // namespace zorva::vault
