// The network port against a device server in virtual time, with the R74 on
// the server's serial line; port 1 stands for the server's address.

#include "netport/NetPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "app/App.h"
#include "support/FakeConfig.h"
#include "support/FakeDeviceServer.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "support/Hex.h"
#include "support/R74Model.h"
#include "support/ScriptedDialogs.h"
#include "unattended/UnattendedTransfer.h"

namespace zorva {
namespace {

using test::FakeDeviceServer;
using test::hex;
using test::R74Model;

const std::vector<std::uint8_t> kPoll = hex("AA 05 00 00 FF 51");
const std::string kAddress = "rfc2217://device-server:7001";

PortNames serverAt(const std::string& address) {
    PortNames names;
    names.pin(1, PortName(address));
    return names;
}

// The R74 on a device server's line, and the network port in front of the
// server; port 1 names the server.
struct DeviceServer {
    test::VirtualClock clock;
    test::FakePort line; // the server's serial line
    R74Model r74{line, clock};
    FakeDeviceServer server{clock, line};
    NetPort port;
    int lost = 0;
    std::vector<std::string> notices;

    explicit DeviceServer(const std::string& address = kAddress) : port(server, serverAt(address)) {
        server.port = &port;
        countLosses();
        port.onNotice = [this](const std::string& text) { notices.push_back(text); };
    }
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    void countLosses() {
        port.OnComm = [this](int commEvent) { lost += commEvent == comm::EventLost; };
    }
    void open(const std::string& settings) {
        port.setSettings(settings);
        port.setPortOpen(true);
    }
    // zorva-transfer's run of the job through the port, to its end.
    TransferOutcome transfer(TransferJob job) {
        std::optional<TransferOutcome> outcome;
        {
            test::FakeConfig config; // none: COM1, with the job's settings
            config.openError = Error(err::FileNotFound, src::Program, "File not found");
            handOver(); // the run's App is the port's user now
            UnattendedTransfer run(port, clock, config, std::move(job),
                                   [&] { return clock.now(); });
            clock.fire = [&](TimerId id) { run.onTimer(id); };
            run.start();
            if (!clock.advanceUntil([&] { return run.finished(); }, 120'000))
                throw std::runtime_error("the run never finished");
            clock.fire = nullptr;
            outcome = run.outcome();
        }
        countLosses(); // the run's App is gone
        return *outcome;
    }
    // A port has one user: the test's count of losses gives way to an App.
    void handOver() { port.OnComm = nullptr; }
    // The error a write raises, or nothing.
    std::optional<Error> writeError() {
        try {
            port.Output(kPoll);
        } catch (const Error& e) {
            return e;
        }
        return std::nullopt;
    }
};

// zorva-transfer sends a program through the device server: the pump keeps
// pace with the line at its settings, and at the speed the server says it
// set, so the trailer reaches the R74 in time for its confirmation.
TEST(NetPort, ADownloadKeepsPaceWithTheLineItCrosses) {
    struct Case {
        const char* name;
        const char* settings;
        bool rfc2217;
        std::optional<std::uint32_t> serverBaud; // what the server sets, whatever is asked
    };
    const Case cases[] = {
        {"rfc2217, 9600,n,8,1", "9600,n,8,1", true, {}},
        {"rfc2217, 9600,e,8,2", "9600,e,8,2", true, {}},
        {"rfc2217, 9600,n,8,2", "9600,n,8,2", true, {}},
        {"tcp, 9600,e,8,2", "9600,e,8,2", false, {}},
        {"tcp, 9600,n,8,2", "9600,n,8,2", false, {}},
        {"rfc2217, 9600 asked, 4800 set", "9600,n,8,1", true, 4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceServer d(c.rfc2217 ? kAddress : "tcp://device-server:7001");
        d.server.telnet = c.rfc2217;
        d.server.lineBaud = c.serverBaud;
        if (!c.rfc2217) d.line.setSettings(c.settings); // set in the server itself
        test::TempDir dir;
        test::writeBytes(dir / "send.R74", R74Model::sampleProgram(9));
        TransferJob job;
        job.command = TransferJob::Command::Send;
        job.sendFile = (dir / "send.R74").string();
        job.settings = c.settings;
        const TransferOutcome outcome = d.transfer(job);

        EXPECT_EQ(outcome.result, TransferResult::Done) << outcome.message;
        EXPECT_EQ(d.r74.programFrames.size(), 1u);
        const double lineSeconds =
            21799.0 * parseSettings(c.settings).bitsPerChar() / c.serverBaud.value_or(9600);
        const double seconds = static_cast<double>(d.clock.now()) / 1000.0;
        EXPECT_GT(seconds, lineSeconds);
        EXPECT_LT(seconds, lineSeconds + 3.0);
    }
}

// What becomes of a connection, each way it can go wrong: told once as the
// port closing itself, naming the address and what went wrong, with nothing
// written crossing a line the server has not agreed to; tried again in the
// background where the network failed, and at the next open where the server
// refused; and once the server is mended, the next open takes it.
TEST(NetPort, EachFailureIsToldOnceAndTheNextOpenTakesTheServerBack) {
    struct Case {
        const char* name;
        std::function<void(FakeDeviceServer&)> fault;
        const char* says;
        bool whileUsed;     // the fault comes once the port is in use
        bool retriesAtOnce; // the next attempt follows in the background
    };
    const Case cases[] = {
        {"name not found", [](FakeDeviceServer& s) { s.known = false; },
         "cannot find the host device-server (Host not found)", false, true},
        {"connection refused", [](FakeDeviceServer& s) { s.listening = false; },
         "refused the connection", false, true},
        {"no answer to connecting", [](FakeDeviceServer& s) { s.reachable = false; },
         "does not answer", false, true},
        {"connection dropped", [](FakeDeviceServer& s) { s.drop(); }, "closed the connection", true,
         true},
        {"COM Port Control refused", [](FakeDeviceServer& s) { s.comPort = false; },
         "refuses COM-PORT-OPTION", false, false},
        {"BINARY refused", [](FakeDeviceServer& s) { s.binary = false; }, "refuses BINARY", false,
         false},
        {"parity not taken", [](FakeDeviceServer& s) { s.parityAnswer = 1; },
         "does not take the parity e (it answered n)", false, false},
        {"telnet not answered", [](FakeDeviceServer& s) { s.answers = false; },
         "does not answer COM-PORT-OPTION", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceServer d;
        if (!c.whileUsed) c.fault(d.server);
        d.open("9600,e,8,2");
        d.port.Output(kPoll); // written at once, as zorva-transfer's first poll
        if (c.whileUsed) {
            d.clock.advance(100);
            ASSERT_EQ(d.r74.polls, 1);
            c.fault(d.server);
        }
        d.clock.advance(NetPort::AnswerMs + 100);

        EXPECT_EQ(d.lost, 1);
        EXPECT_FALSE(d.port.PortOpen());
        const std::optional<Error> e = d.writeError();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->number(), err::PortNotOpen);
        EXPECT_EQ(e->description(), kAddress + " " + c.says + "; the port has been closed");
        if (!c.whileUsed) {
            EXPECT_TRUE(d.line.written.empty()) << "a byte crossed the line";
        }

        d.clock.advance(1000);
        const int connects = d.server.connects;
        if (c.retriesAtOnce) {
            EXPECT_GT(connects, 1);
        } else {
            EXPECT_EQ(connects, 1);
        }

        d.server.known = d.server.reachable = d.server.listening = true;
        d.server.answers = d.server.comPort = d.server.binary = true;
        d.server.parityAnswer.reset();
        if (c.retriesAtOnce) {
            // An attempt under way when it was mended has its time to fail first.
            d.clock.advance(NetPort::AnswerMs + NetPort::RetryMs + 100);
        } else {
            // The open after the refusal says why, and tries again for the next one.
            EXPECT_THROW(d.port.setPortOpen(true), Error);
            EXPECT_EQ(d.server.connects, connects + 1);
            d.clock.advance(100);
        }
        const int polls = d.r74.polls;
        ASSERT_NO_THROW(d.port.setPortOpen(true));
        d.port.Output(kPoll);
        d.clock.advance(100);
        EXPECT_EQ(d.r74.polls, polls + 1);
        EXPECT_EQ(d.line.Settings(), "9600,e,8,2");
        EXPECT_EQ(d.lost, 1);
    }
}

// zorva-transfer and a server that refuses: a port error, and its first
// poll never reaches the machine.
TEST(NetPort, ARefusingServerEndsZorvaTransferWithAPortError) {
    DeviceServer d;
    d.server.binary = false;
    TransferJob job;
    job.command = TransferJob::Command::Check;
    const TransferOutcome outcome = d.transfer(job);
    EXPECT_EQ(exitStatus(outcome), 5) << outcome.message;
    EXPECT_EQ(d.port.lost(), kAddress + " refuses BINARY; the port has been closed");
    EXPECT_EQ(d.r74.polls, 0);
}

// What is written before the server has agreed (zorva-transfer's first poll
// goes out at once) waits for its confirmation of every setting, and the line
// is set as a local port opens: no flow control, DTR and RTS on.
TEST(NetPort, WritesWaitUntilTheServerHasSetTheLine) {
    DeviceServer d;
    d.open("9600,e,8,2");
    d.port.Output(kPoll);
    EXPECT_EQ(d.port.OutBufferCount(), 6);
    ASSERT_TRUE(d.clock.advanceUntil([&] { return d.port.InBufferCount() == 6; }, 1000));

    EXPECT_EQ(d.server.dataBeforeLineSet, 0);
    EXPECT_EQ(d.line.written, kPoll);
    EXPECT_EQ(d.line.Settings(), "9600,e,8,2");
    EXPECT_EQ(d.server.controls, (std::vector<std::uint8_t>{1, 8, 11}));
    EXPECT_EQ(d.port.Input(), R74Model::ack());
    EXPECT_TRUE(d.notices.empty());
}

// A server that sets another speed than the one asked for carries the bytes
// at its speed: the queue drains at that speed, and the trace says so.
TEST(NetPort, AnotherSpeedSetByTheServerPacesTheQueueAndIsTraced) {
    DeviceServer d;
    d.server.lineBaud = 4800;
    d.open("9600,n,8,1");
    d.clock.advance(50);
    d.port.Output(std::vector<std::uint8_t>(480, 0x41));
    d.clock.advance(500); // at 9600 bit/s the line would be done now
    EXPECT_EQ(d.port.OutBufferCount(), 240);
    EXPECT_EQ(d.notices, std::vector<std::string>{
                             kAddress + " runs its line at 4800 bit/s, not at the 9600 bit/s set;"
                                        " sending is paced at 4800 bit/s"});
}

// The window in virtual time: the device server goes away in the middle of a
// download and comes back. The download ends with one box, each keep-alive
// poll while the server is away says why, and the first poll after it is back
// connects again, with no help from the operator.
TEST(NetPort, ADeviceServerAwayDuringADownloadIsUsedAgainAtTheNextPoll) {
    DeviceServer d;
    test::ScriptedDialogs dialogs;
    test::FakeConfig config;
    config.language = 1;
    d.handOver();
    App app{d.port, dialogs, config, d.clock};
    d.clock.fire = [&](TimerId id) { app.onTimer(id); };
    const auto status = [&] { return app.form1().statusText; };
    const std::string label = "COM1, 9600,n,8,1";
    app.load();
    ASSERT_TRUE(d.clock.advanceUntil([&] { return status() == label + " In connection "; }, 6000));

    test::TempDir dir;
    test::writeBytes(dir / "send.R74", R74Model::sampleProgram(9));
    dialogs.files.push_back({(dir / "send.R74").string(), {}});
    ASSERT_TRUE(d.clock.advanceUntil([&] { return app.form1().cmbPCR74.enabled; }, 1000));
    app.click(Command::cmbPCR74);
    ASSERT_TRUE(d.clock.advanceUntil([&] { return app.link().state().StavVy == 3; }, 2000));
    d.clock.advance(2000);
    d.server.listening = false;
    d.server.drop();
    d.clock.advance(10'500); // two polls with the server away

    ASSERT_GE(dialogs.boxes.size(), 2u);
    EXPECT_LE(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[0].text, kAddress + " closed the connection; the port has been closed");
    for (std::size_t i = 1; i < dialogs.boxes.size(); ++i)
        EXPECT_NE(dialogs.boxes[i].text.find(kAddress + " refused the connection"),
                  std::string::npos)
            << dialogs.boxes[i].text;
    EXPECT_NE(status(), label + " In connection ");

    d.server.listening = true;
    const std::int64_t back = d.clock.now();
    ASSERT_TRUE(d.clock.advanceUntil([&] { return status() == label + " In connection "; }, 6000));
    EXPECT_LE(d.clock.now() - back, 5000 + 200);
    EXPECT_EQ(app.link().state().StavPr, 1);
}

} // namespace
} // namespace zorva
