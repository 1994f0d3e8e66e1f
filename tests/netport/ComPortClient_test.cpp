#include "netport/ComPortClient.h"

#include "support/Hex.h"

#include <gtest/gtest.h>

using zorva::ComPortClient;
using zorva::LineSettings;
using zorva::parseSettings;
using zorva::test::hex;
using Agreement = ComPortClient::Agreement;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Received {
    Bytes data;
    Bytes reply;
};

Received receive(ComPortClient& client, const Bytes& bytes) {
    Received r;
    client.receive(bytes, r.data, r.reply);
    return r;
}

// The server's side of an agreement, as ser2net answers: the options, then
// each of the four settings of 9600,n,8,1 confirmed.
const char* const kOptionsAgreed = "FF FD 2C FF FD 00 FF FD 03 FF FB 00 FF FB 03";
const char* const kSettingsConfirmed = "FF FA 2C 65 00 00 25 80 FF F0  FF FA 2C 66 08 FF F0"
                                       "  FF FA 2C 67 01 FF F0  FF FA 2C 68 01 FF F0";
// SET-CONTROL: no flow control, DTR on, RTS on.
const char* const kControls = "FF FA 2C 05 01 FF F0  FF FA 2C 05 08 FF F0  FF FA 2C 05 0B FF F0";

// A client past its opening, with the server's agreement to everything.
ComPortClient agreed() {
    ComPortClient client;
    client.start(parseSettings("9600,n,8,1"));
    receive(client, hex(kOptionsAgreed));
    receive(client, hex(kSettingsConfirmed));
    if (client.agreement() != Agreement::Agreed) throw std::runtime_error("not agreed");
    return client;
}

TEST(ComPortClient, OffersComPortControlAndBinaryBothWays) {
    ComPortClient client;
    EXPECT_EQ(client.start(parseSettings("9600,n,8,1")),
              hex("FF FB 2C FF FB 00 FF FB 03 FF FD 00 FF FD 03"));
}

TEST(ComPortClient, DataWithIacIsEscapedAndUnescaped) {
    // The poll and an ACK carry 0xFF; program data may hold it anywhere.
    const Bytes poll = hex("AA 05 00 00 FF 51");
    Bytes sent;
    ComPortClient::escape(poll, sent);
    EXPECT_EQ(sent, hex("AA 05 00 00 FF FF 51"));

    ComPortClient client = agreed();
    const Received r = receive(client, hex("AA 06 00 00 FF FF 50 FF FF FF FF 00"));
    EXPECT_EQ(r.data, hex("AA 06 00 00 FF 50 FF FF 00"));
    EXPECT_TRUE(r.reply.empty());
}

TEST(ComPortClient, CommandsSplitAcrossReadsAreStillCommands) {
    const Bytes stream = hex("41 FF FF 42 FF FA 2C 6B 30 FF F0 43 FF FD 01 44 FF F1 45");
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        ComPortClient client = agreed();
        Received r = receive(client, Bytes(stream.begin(), stream.begin() + long(cut)));
        const Received rest = receive(client, Bytes(stream.begin() + long(cut), stream.end()));
        r.data.insert(r.data.end(), rest.data.begin(), rest.data.end());
        r.reply.insert(r.reply.end(), rest.reply.begin(), rest.reply.end());
        EXPECT_EQ(r.data, hex("41 FF 42 43 44 45"));
        EXPECT_EQ(r.reply, hex("FF FC 01")); // echo refused
    }
}

struct Negotiation {
    const char* name;
    const char* in;
    const char* reply;
};

TEST(ComPortClient, AnswersOnlyChangesOfState) {
    const Negotiation cases[] = {
        // Options we do not use are refused, whoever would use them.
        {"echo offered", "FF FB 01", "FF FE 01"},
        {"terminal type asked for", "FF FD 18", "FF FC 18"},
        {"unknown option asked for", "FF FD C8", "FF FC C8"},
        // Our own questions answered: nothing more to say.
        {"binary and go-ahead agreed", "FF FD 00 FF FD 03 FF FB 00 FF FB 03", ""},
        {"refused all", "FF FE 2C FF FE 00 FF FE 03 FF FC 00 FF FC 03", ""},
        // Asked twice, answered once; the second is a repeat of a state in force.
        {"binary asked for twice", "FF FD 00 FF FD 00", ""},
        {"binary offered twice", "FF FB 00 FF FB 00", ""},
        // Switched off after agreement: acknowledged once.
        {"binary stopped", "FF FD 00 FF FE 00 FF FE 00", "FF FC 00"},
        {"their binary stopped", "FF FB 00 FF FC 00 FF FC 00", "FF FE 00"},
        // Refused options that are then turned off need no answer.
        {"never agreed, stopped", "FF FE 00 FF FE 00", ""},
        // Other commands carry nothing for the program and want no answer.
        {"nop, go-ahead, break", "FF F1 FF F9 FF F3", ""},
    };
    for (const Negotiation& c : cases) {
        SCOPED_TRACE(c.name);
        ComPortClient client;
        client.start(parseSettings("9600,n,8,1"));
        const Received r = receive(client, hex(c.in));
        EXPECT_EQ(r.reply, hex(c.reply));
        EXPECT_TRUE(r.data.empty());
    }
}

TEST(ComPortClient, AgreedOptionsAskedForLaterAreAccepted) {
    // A server that asks before we offered, as if it spoke first.
    ComPortClient client;
    const Received r = receive(client, hex("FF FD 00 FF FB 03"));
    EXPECT_EQ(r.reply, hex("FF FB 00 FF FD 03"));
}

struct LineCase {
    const char* settings;
    const char* commands; // the four settings; the controls follow
};

TEST(ComPortClient, SetsTheLineFromTheSettingsWithNoFlowControlAndDtrAndRtsOn) {
    const LineCase cases[] = {
        {"9600,n,8,1", "FF FA 2C 01 00 00 25 80 FF F0  FF FA 2C 02 08 FF F0  FF FA 2C 03 01 FF F0"
                       "  FF FA 2C 04 01 FF F0"},
        {"115200,e,7,2", "FF FA 2C 01 00 01 C2 00 FF F0  FF FA 2C 02 07 FF F0  FF FA 2C 03 03 FF F0"
                         "  FF FA 2C 04 02 FF F0"},
        {"300,o,5,1", "FF FA 2C 01 00 00 01 2C FF F0  FF FA 2C 02 05 FF F0  FF FA 2C 03 02 FF F0"
                      "  FF FA 2C 04 01 FF F0"},
        {"1200,m,6,1", "FF FA 2C 01 00 00 04 B0 FF F0  FF FA 2C 02 06 FF F0  FF FA 2C 03 04 FF F0"
                       "  FF FA 2C 04 01 FF F0"},
        {"2400,s,8,2", "FF FA 2C 01 00 00 09 60 FF F0  FF FA 2C 02 08 FF F0  FF FA 2C 03 05 FF F0"
                       "  FF FA 2C 04 02 FF F0"},
        // A speed byte of 0xFF is doubled inside the subnegotiation too.
        {"255,n,8,1", "FF FA 2C 01 00 00 00 FF FF FF F0  FF FA 2C 02 08 FF F0  FF FA 2C 03 01 FF F0"
                      "  FF FA 2C 04 01 FF F0"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.settings);
        ComPortClient client = agreed();
        EXPECT_EQ(client.setLine(parseSettings(c.settings)),
                  hex(std::string(c.commands) + " " + kControls));
    }
}

TEST(ComPortClient, SettingsWaitForTheServersAgreement) {
    ComPortClient client;
    client.start(parseSettings("4800,n,8,1"));
    // Settings changed again before the server agreed: the latest go out.
    EXPECT_TRUE(client.setLine(parseSettings("19200,n,8,1")).empty());
    const Received r = receive(client, hex("FF FD 2C"));
    EXPECT_EQ(r.reply, ComPortClient::lineCommands(parseSettings("19200,n,8,1")));
}

// Data that comes before the server has agreed crossed a line not yet set
// (or, without BINARY, carries CR NUL for CR): it never reaches the program.
TEST(ComPortClient, NothingIsDataUntilTheServerHasAgreed) {
    ComPortClient client;
    client.start(parseSettings("9600,n,8,1"));
    EXPECT_TRUE(receive(client, hex("0D 00 41 FF FF")).data.empty());
    receive(client, hex(kOptionsAgreed));
    EXPECT_TRUE(receive(client, hex("0D 00 42")).data.empty());
    EXPECT_EQ(receive(client, hex(std::string(kSettingsConfirmed) + " 0D 43")).data, hex("0D 43"));
}

// Each way a server can answer the opening and the settings of 9600,e,8,2.
TEST(ComPortClient, AgreesOnlyWithEveryOptionAndEverySettingAsAsked) {
    const char* const options = kOptionsAgreed;
    const char* const settings = "FF FA 2C 65 00 00 25 80 FF F0  FF FA 2C 66 08 FF F0"
                                 "  FF FA 2C 67 03 FF F0  FF FA 2C 68 02 FF F0";
    struct Case {
        const char* name;
        std::string in;
        Agreement agreement;
        const char* says; // refusal() when refused, else awaited()
        std::uint32_t baud = 0;
    };
    const Case cases[] = {
        {"all agreed and confirmed", std::string(options) + " " + settings, Agreement::Agreed, ""},
        {"controls answered too, notifications between",
         std::string(options) + "  FF FA 2C 6B 30 FF F0 " + settings + " FF FA 2C 69 01 FF F0",
         Agreement::Agreed, ""},
        {"go-ahead refused",
         "FF FD 2C FF FD 00 FF FE 03 FF FB 00 FF FC 03 " + std::string(settings), Agreement::Agreed,
         ""},
        {"another speed", std::string(options) + " " + settings + " FF FA 2C 65 00 00 12 C0 FF F0",
         Agreement::Agreed, "", 4800},
        {"nothing yet", "", Agreement::Waiting, "does not answer COM-PORT-OPTION"},
        {"binary not yet", "FF FD 2C FF FD 00", Agreement::Waiting, "does not answer BINARY"},
        {"settings not yet", options, Agreement::Waiting, "does not confirm the speed 9600"},
        {"stop bits not yet",
         std::string(options) + " FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0"
                                "  FF FA 2C 67 03 FF F0",
         Agreement::Waiting, "does not confirm the stop bits 2"},
        {"COM Port Control refused", "FF FE 2C", Agreement::Refused, "refuses COM-PORT-OPTION"},
        {"binary refused to us", "FF FD 2C FF FE 00 FF FB 00", Agreement::Refused,
         "refuses BINARY"},
        {"binary refused from us", "FF FD 2C FF FD 00 FF FC 00", Agreement::Refused,
         "refuses BINARY"},
        {"binary withdrawn later", std::string(options) + " " + settings + " FF FE 00",
         Agreement::Refused, "refuses BINARY"},
        {"parity not taken",
         std::string(options) + " FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0"
                                "  FF FA 2C 67 01 FF F0  FF FA 2C 68 02 FF F0",
         Agreement::Refused, "does not take the parity e (it answered n)"},
        {"data bits not taken", std::string(options) + " FF FA 2C 66 07 FF F0", Agreement::Refused,
         "does not take the data bits 8 (it answered 7)"},
        {"stop bits not taken", std::string(options) + " FF FA 2C 68 03 FF F0", Agreement::Refused,
         "does not take the stop bits 2 (it answered 1.5)"},
        {"no speed", std::string(options) + " FF FA 2C 65 00 00 00 00 FF F0", Agreement::Refused,
         "does not take the speed 9600 (it answered 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPortClient client;
        client.start(parseSettings("9600,e,8,2"));
        receive(client, hex(c.in));
        EXPECT_EQ(client.agreement(), c.agreement);
        EXPECT_EQ(c.agreement == Agreement::Refused ? client.refusal() : client.awaited(), c.says);
        if (c.baud) {
            EXPECT_EQ(client.serverBaud(), c.baud);
        }
    }
}

// The port opened again on a connection that stands: the line is set again
// and nothing is agreed until the new answers are in.
TEST(ComPortClient, SettingTheLineAgainWaitsForTheNewAnswers) {
    ComPortClient client = agreed();
    EXPECT_FALSE(client.setLine(parseSettings("9600,n,8,1")).empty());
    EXPECT_EQ(client.agreement(), Agreement::Waiting);
    EXPECT_TRUE(receive(client, hex("41")).data.empty());
    receive(client, hex(kSettingsConfirmed));
    EXPECT_EQ(client.agreement(), Agreement::Agreed);
}

TEST(ComPortClient, ServerAnswersAndNotificationsAreSwallowed) {
    ComPortClient client = agreed();
    const Received r = receive(client, hex("01 FF FA 2C 65 00 00 25 80 FF F0 02" // speed set
                                           " FF FA 2C 6B 30 FF F0 03"            // modem state
                                           " FF FA 2C 6A 60 FF F0 04"            // line state
                                           " FF FA 18 01 FF F0 05"               // other option
                                           " FF FA 2C 6B FF FF FF F0 06"));      // escaped 0xFF
    EXPECT_EQ(r.data, hex("01 02 03 04 05 06"));
    EXPECT_TRUE(r.reply.empty());
    EXPECT_EQ(client.serverBaud(), 9600u);
    EXPECT_EQ(client.agreement(), Agreement::Agreed);
}

TEST(ComPortClient, OverlongSubnegotiationEndsAndDataFollows) {
    ComPortClient client = agreed();
    Bytes stream = hex("FF FA 2C 65");
    stream.insert(stream.end(), 5000, 0x41);
    const Bytes tail = hex("FF F0 AA 06 00 00 FF FF 50");
    stream.insert(stream.end(), tail.begin(), tail.end());
    EXPECT_EQ(receive(client, stream).data, hex("AA 06 00 00 FF 50"));
    EXPECT_EQ(client.serverBaud(), 9600u);
}

} // namespace
