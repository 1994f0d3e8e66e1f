// The whole shop in virtual time: simulated machines on fake ports, one
// clock, a real vault in a scratch folder.

#include "fleet/Fleet.h"

#include <gtest/gtest.h>

#include <functional>

#include "link/Frames.h"
#include "support/FakeShop.h"
#include "support/Files.h"
#include "vault/Program.h"

namespace zorva::fleet {
namespace {

using test::R74Model;
using test::ShopRig;

// True when part occurs anywhere in json. The tests match fragments of the service's JSON text
// instead of parsing it, so a fragment must match the key order and spacing exactly.
bool has(const std::string& json, const std::string& part) {
    return json.find(part) != std::string::npos;
}

// The backup's report, once it is in.
std::string waitForReport(ShopRig& rig, const std::string& machine, std::size_t count = 1) {
    // Runs virtual time until at least count transferFinished reports for this machine have been
    // told, bounded by 100'000. A timeout only records a failed expectation, and the test goes on.
    EXPECT_TRUE(rig.advanceUntil(
        [&] { return rig.told("transferFinished", machine).size() >= count; }, 100'000));
    const auto reports = rig.told("transferFinished", machine);
    // Picks the count-th report, so count 2 returns the second transfer's report. When fewer
    // arrived it returns an empty string, which makes the caller's has() checks fail instead of
    // indexing past the end.
    return reports.size() >= count ? reports[count - 1] : "";
}

TEST(Fleet, EveryMachineIsSupervisedAndABackupGoesIntoTheVaultOnceARequest) {
    ShopRig rig;
    rig.fleet.start(rig.config(3));
    // Six seconds of virtual time let each machine make its first poll, so every link is connected
    // before any request.
    rig.shop.clock.advance(6'000);
    for (const char* m : {"m1", "m2", "m3"}) {
        ASSERT_EQ(rig.told("connected", m).size(), 1u) << m;
        EXPECT_TRUE(
            has(rig.fleet.machine(m).body, "\"connected\":true,\"link\":\" In connection \""));
    }

    const Answer asked = rig.fleet.backup("m2", "anna");
    EXPECT_EQ(asked.kind, Answer::Kind::Accepted);
    // A second backup while the first one runs is answered Busy at once and is not queued. Exactly
    // one busy event is told.
    const Answer again = rig.fleet.backup("m2", "anna");
    EXPECT_EQ(again.kind, Answer::Kind::Busy);
    EXPECT_TRUE(has(again.body, "busy: a backup runs on m2; nothing was queued")) << again.body;
    EXPECT_EQ(rig.told("busy", "m2").size(), 1u);
    EXPECT_TRUE(has(rig.fleet.machine("m2").body, "\"transfer\":{\"command\":\"backup\""));

    // 21793 bytes is the full program size, the same size the download tests require of a file to
    // send.
    const std::string report = waitForReport(rig, "m2");
    EXPECT_TRUE(has(report,
                    "\"command\":\"backup\",\"machine\":\"m2\",\"port\":\"tcp://127.0.0.1:7002\","
                    "\"bytes\":21793"))
        << report;
    EXPECT_TRUE(has(report, "\"result\":\"done\"")) << report;
    const std::string program = rig.shop["m2"].program();
    EXPECT_TRUE(has(report, "\"sha256\":\"" + vault::sha256Hex(program) + "\""));
    // Byte for byte in the vault, as the service's user asked it.
    vault::Vault v(rig.dir / "vault");
    const vault::MachineName m2("m2");
    const auto log = v.log(m2);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(v.program(m2, log[0]), program);
    EXPECT_EQ(log[0].action, "backup");
    EXPECT_EQ(log[0].user, "anna");
    EXPECT_EQ(log[0].port, "tcp://127.0.0.1:7002");
    // The report's version is the vault log entry's id, so a client can go from the report to the
    // stored version.
    EXPECT_TRUE(has(report, "\"version\":\"" + log[0].id + "\""));
    EXPECT_EQ(rig.told("stored", "m2").size(), 1u);
    // The state a dashboard shows: the vault's status, kept by the service.
    const std::string state = rig.fleet.machine("m2").body;
    EXPECT_TRUE(has(state, "\"transfer\":null")) << state;
    EXPECT_TRUE(has(state, "\"vault\":{\"machine\":\"m2\",\"head\":{\"id\":\"" + log[0].id))
        << state;
    EXPECT_TRUE(has(state, "\"lastBackupAgeSeconds\":")) << state;
    // Nobody else's link moved meanwhile, nor anybody else's program.
    EXPECT_TRUE(rig.told("disconnected").empty());
    // Summed request counts of the other two simulated R74s stay 0, so backing up m2 sent nothing
    // to m1 or m3.
    EXPECT_EQ(rig.shop["m1"].r74.requests + rig.shop["m3"].r74.requests, 0);

    // The same program again: a backup, no new version.
    rig.shop.clock.advance(6'000);
    EXPECT_EQ(rig.fleet.backup("m2", {}).kind, Answer::Kind::Accepted);
    // The second report is read with count 2. An identical program gives "unchanged" and leaves
    // the log at one entry, so equal content makes no new version.
    EXPECT_TRUE(has(waitForReport(rig, "m2", 2), "\"result\":\"unchanged\""));
    EXPECT_EQ(v.log(m2).size(), 1u);
}

TEST(Fleet, SendsTheReleasedVersionAndRefusesWhatIsNoVersion) {
    ShopRig rig;
    rig.fleet.start(rig.config(2));
    rig.shop.clock.advance(6'000);
    std::vector<Answer> answers;
    // Collects answers in order. The size checks below rely on send and release calling the reply
    // before they return.
    const Reply keep = [&answers](Answer a) { answers.push_back(std::move(a)); };

    // Nothing released yet, and revisions the vault does not take.
    rig.fleet.send("m1", "", {}, keep);
    rig.fleet.send("m1", "../../etc/passwd", {}, keep);
    rig.fleet.release("m1", "head", "trial run passed", {}, keep);
    rig.fleet.send("nobody", "head", {}, keep);
    rig.fleet.send("bad name", "head", {}, keep);
    // In order: an empty revision and a release on m1 (which has no backup yet) find nothing, a
    // path-like revision is BadInput, an unknown machine is NotFound, and a name with a space is
    // BadInput.
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0].kind, Answer::Kind::NotFound) << answers[0].body;
    EXPECT_EQ(answers[1].kind, Answer::Kind::BadInput) << answers[1].body;
    EXPECT_EQ(answers[2].kind, Answer::Kind::NotFound) << answers[2].body;
    EXPECT_EQ(answers[3].kind, Answer::Kind::NotFound) << answers[3].body;
    EXPECT_EQ(answers[4].kind, Answer::Kind::BadInput) << answers[4].body;
    EXPECT_EQ(rig.shop["m1"].r74.programFrames.size(), 0u);
    EXPECT_TRUE(rig.told("transferFinished").empty()) << "a refused send is no transfer";

    // A backup of m2, released with a reason, sent to m1.
    ASSERT_EQ(rig.fleet.backup("m2", {}).kind, Answer::Kind::Accepted);
    waitForReport(rig, "m2");
    answers.clear();
    // A release with an empty reason is refused. The accepted release gets number 1, is told with
    // its reason, and shows in the machine's state.
    rig.fleet.release("m2", "head", "", {}, keep);
    rig.fleet.release("m2", "head", "trial run passed", "anna", keep);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].kind, Answer::Kind::BadInput) << "a release needs a reason";
    EXPECT_EQ(answers[1].kind, Answer::Kind::Ok) << answers[1].body;
    EXPECT_TRUE(has(answers[1].body, "\"number\":1")) << answers[1].body;
    EXPECT_TRUE(has(rig.told("released", "m2").at(0), "\"reason\":\"trial run passed\""));
    EXPECT_TRUE(has(rig.fleet.machine("m2").body, "\"released\":{\"number\":1"));

    answers.clear();
    vault::Vault v(rig.dir / "vault");
    // Reads the program behind m2's "released" revision straight from the vault, to compare it
    // with the bytes the machine receives.
    const std::string released =
        v.program(vault::MachineName("m2"), v.version(vault::MachineName("m2"), "released"));
    rig.shop.clock.advance(1'000);
    // m1's own history takes the program m2 released: send it m2's release by id.
    rig.fleet.send("m2", "released", "anna", keep);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, Answer::Kind::Accepted) << answers[0].body;
    // While the send runs, both another send and a backup of the same machine are Busy.
    rig.fleet.send("m2", "released", {}, keep);
    EXPECT_EQ(answers.back().kind, Answer::Kind::Busy);
    EXPECT_EQ(rig.fleet.backup("m2", {}).kind, Answer::Kind::Busy);
    // Count 2 is used because the first transferFinished for m2 was the earlier backup.
    const std::string report = waitForReport(rig, "m2", 2);
    EXPECT_TRUE(has(report, "\"command\":\"send\"")) << report;
    EXPECT_TRUE(has(report, "\"result\":\"done\"")) << report;
    EXPECT_TRUE(has(report, "\"revision\":\"released\"")) << report;
    ASSERT_EQ(rig.shop["m2"].r74.programFrames.size(), 1u);
    const auto& frame = rig.shop["m2"].r74.programFrames[0];
    // Skips the 4 header bytes, then compares frame::ProgramBytes of payload with the released
    // program byte for byte.
    EXPECT_EQ(std::string(frame.begin() + 4, frame.begin() + 4 + frame::ProgramBytes), released);
}

TEST(Fleet, AMachineThatFallsSilentDisturbsNoOther) {
    ShopRig rig;
    rig.fleet.start(rig.config(3));
    rig.shop.clock.advance(6'000);
    // m2's machine hears nothing any more, and so answers nothing.
    auto hearing = std::move(rig.shop["m2"].port.onWrite);
    rig.shop["m2"].port.onWrite = nullptr;
    // Poll counts before the backups, so the checks below can show the other machines kept
    // polling.
    const int polls1 = rig.shop["m1"].r74.polls;
    const int polls3 = rig.shop["m3"].r74.polls;
    ASSERT_EQ(rig.fleet.backup("m2", {}).kind, Answer::Kind::Accepted);
    ASSERT_EQ(rig.fleet.backup("m1", {}).kind, Answer::Kind::Accepted);
    EXPECT_TRUE(has(waitForReport(rig, "m1"), "\"result\":\"done\""));
    const std::string silent = waitForReport(rig, "m2");
    // The silent machine's transfer gives up at 60 s with no bytes and an empty hash. Only m2 is
    // told disconnected.
    EXPECT_TRUE(has(silent, "\"result\":\"no answer\",\"message\":\"no answer within 60 s\""))
        << silent;
    EXPECT_TRUE(has(silent, "\"bytes\":0,\"sha256\":\"\""));
    EXPECT_EQ(rig.told("disconnected", "m2").size(), 1u);
    EXPECT_TRUE(rig.told("disconnected", "m1").empty());
    EXPECT_TRUE(rig.told("disconnected", "m3").empty());
    // m3 polled every 5 s all along; m1 from its transfer's end on.
    EXPECT_GE(rig.shop["m3"].r74.polls, polls3 + 12);
    EXPECT_GE(rig.shop["m1"].r74.polls, polls1 + 6);
    // Back, it is found answering at its next poll.
    rig.shop["m2"].port.onWrite = std::move(hearing);
    // 5'300 ms covers one 5 s poll period with margin, after which m2 is told connected a second
    // time.
    rig.shop.clock.advance(5'300);
    EXPECT_EQ(rig.told("connected", "m2").size(), 2u);
}

TEST(Fleet, AReloadStartsAddedStopsRemovedAndRestartsOnlyChangedLinks) {
    ShopRig rig;
    rig.fleet.start(rig.config(3));
    rig.shop.clock.advance(6'000);
    // Open counts taken before the reload tell a restarted link from one left running.
    const int opens1 = rig.shop["m1"].port.opens;
    const int opens2 = rig.shop["m2"].port.opens;
    // m3's backup is left running on purpose, so removing m3 has to stop a live transfer.
    ASSERT_EQ(rig.fleet.backup("m3", {}).kind, Answer::Kind::Accepted);
    rig.shop.clock.advance(2'000);

    // Starting from four machines and erasing the third leaves m1, m2 and m4. A new settings
    // string restarts m2, while a changed line number alone leaves m1 counted as unchanged.
    FleetConfig next = rig.config(4);
    next.machines.erase(next.machines.begin() + 2); // m3 goes
    next.machines[1].settings = "19200,n,8,1";      // m2 changes
    next.machines[0].line = 7;                      // m1 only moves in the file
    const Fleet::Changes c = rig.fleet.reload(next);
    EXPECT_EQ(c.added, std::vector<std::string>{"m4"});
    EXPECT_EQ(c.removed, std::vector<std::string>{"m3"});
    EXPECT_EQ(c.restarted, std::vector<std::string>{"m2"});
    EXPECT_EQ(c.unchanged, 1u);
    // The removed machine's running transfer ends as stopped, its port is closed, and lookups of
    // it give NotFound.
    EXPECT_TRUE(has(rig.told("transferFinished", "m3").at(0),
                    "\"result\":\"stopped\",\"message\":\"the machine left the configuration\""));
    EXPECT_FALSE(rig.shop["m3"].port.PortOpen());
    EXPECT_EQ(rig.shop["m1"].port.opens, opens1) << "m1's link went on undisturbed";
    // m2 reopened exactly once, now with the new settings.
    EXPECT_EQ(rig.shop["m2"].port.opens, opens2 + 1);
    EXPECT_EQ(rig.shop["m2"].port.Settings(), "19200,n,8,1");
    EXPECT_EQ(rig.fleet.machine("m3").kind, Answer::Kind::NotFound);
    EXPECT_EQ(rig.told("reloaded").size(), 1u);
    rig.shop.clock.advance(6'000);
    EXPECT_EQ(rig.told("connected", "m4").size(), 1u);
    EXPECT_TRUE(rig.told("disconnected", "m1").empty());

    // What the service holds for its life refuses the reload, and the
    // running configuration stays.
    const std::function<void(FleetConfig&)> held[] = {
        [](FleetConfig& c) { c.vault = "/elsewhere"; },
        [](FleetConfig& c) { c.listenHost = "0.0.0.0"; },
        [](FleetConfig& c) { c.usersFile = "/etc/zorva/users"; },
        [](FleetConfig& c) { c.tlsCertificate = "/etc/zorva/cert.pem"; },
        [](FleetConfig& c) { c.plainHttpOnPurpose = true; },
    };
    for (const auto& change : held) {
        FleetConfig other = next;
        // Dropping m4 means an accepted reload would leave two machines, so finding three
        // afterwards shows the running configuration stayed.
        other.machines.pop_back();
        change(other);
        // Each change touches one setting held for the service's life, and every one of them makes
        // reload throw Error.
        EXPECT_THROW(rig.fleet.reload(other), Error);
        EXPECT_EQ(rig.fleet.config().vault, next.vault);
        EXPECT_EQ(rig.fleet.config().machines.size(), 3u);
    }
}

TEST(Fleet, BackupAllRunsAFewAtATimeAndSaysHowEachEnded) {
    ShopRig rig;
    FleetConfig c = rig.config(5);
    // Caps how many backups backupAll runs at the same time.
    c.backupsAtOnce = 2;
    rig.fleet.start(c);
    rig.shop.clock.advance(6'000);
    // m4's simulated R74 answers with bad checksums, so its backup fails.
    rig.shop["m4"].r74.dataFault = R74Model::DataFault::BadChecksum;
    // m1 is made busy with its own backup first, so backupAll finds it busy when its turn comes.
    ASSERT_EQ(rig.fleet.backup("m1", {}).kind, Answer::Kind::Accepted);

    std::vector<std::string> each;
    int failed = -1;
    std::size_t mostAtOnce = 0;
    // A list naming an unknown machine returns an error string instead of "".
    EXPECT_EQ(rig.fleet.backupAll({"m1", "m7"}, {}, {}), "no machine m7 in the shop");
    // An empty list means every machine: five reports arrive for five machines. The first callback
    // gets each machine's report, and the second gets the number that failed.
    ASSERT_EQ(rig.fleet.backupAll(
                  {}, [&](const std::string& r) { each.push_back(r); }, [&](int n) { failed = n; }),
              "");
    // A second backupAll while one runs is refused with a busy message.
    EXPECT_EQ(rig.fleet.backupAll({"m1"}, {}, {}),
              "busy: a backup of all machines runs; nothing was queued");
    ASSERT_TRUE(rig.advanceUntil(
        [&] {
            // Counts running transfers on m2 to m5 only, since m1's own backup would add to the
            // count. The peak is kept across every step.
            std::size_t running = 0;
            for (const char* m : {"m2", "m3", "m4", "m5"})
                running += has(rig.fleet.machine(m).body, "\"transfer\":{") ? 1 : 0;
            mostAtOnce = std::max(mostAtOnce, running);
            return failed >= 0;
        },
        300'000));
    EXPECT_EQ(mostAtOnce, 2u);
    ASSERT_EQ(each.size(), 5u);
    // m1 was busy with a backup of its own when its turn came: left out, said so.
    EXPECT_TRUE(has(each[0], "\"machine\":\"m1\"") && has(each[0], "\"result\":\"busy\""))
        << each[0];
    int done = 0;
    for (const std::string& r : each)
        done += has(r, "\"result\":\"done\"") ? 1 : 0;
    EXPECT_EQ(done, 3);
    // Of the five reports three are done, so the failure count of 2 covers both m1's busy and m4's
    // refusal.
    EXPECT_EQ(failed, 2);
    const auto m4 = rig.told("transferFinished", "m4");
    EXPECT_TRUE(
        has(m4.at(0), "\"result\":\"refused\",\"message\":\"received corrupt after 2 repeats\""))
        << m4.at(0);
    EXPECT_EQ(rig.told("backupAllFinished").size(), 1u);
}

TEST(Fleet, AVaultThatCannotBeWrittenFailsTheBackupNotTheService) {
    ShopRig rig;
    // A plain file sits at the vault path, so the service starts but tells one vaultError.
    test::writeBytes(rig.dir / "vault", "not a vault"); // a file where the vault would be
    rig.fleet.start(rig.config(1));
    rig.shop.clock.advance(6'000);
    EXPECT_EQ(rig.told("vaultError").size(), 1u);
    ASSERT_EQ(rig.fleet.backup("m1", {}).kind, Answer::Kind::Accepted);
    const std::string report = waitForReport(rig, "m1");
    EXPECT_TRUE(has(report, "\"result\":\"vault error\"")) << report;
    // The full 21793 bytes were read and only storing failed. The link stays connected and a later
    // backup is still accepted.
    EXPECT_TRUE(has(report, "\"bytes\":21793")) << report;
    rig.shop.clock.advance(6'000);
    EXPECT_TRUE(rig.told("disconnected").empty());
    EXPECT_EQ(rig.fleet.backup("m1", {}).kind, Answer::Kind::Accepted);
}

} // namespace
} // namespace zorva::fleet
