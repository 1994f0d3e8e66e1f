#include "netport/ComPortClient.h"

#include "support/Hex.h"

#include <gtest/gtest.h>

using zorva::ComPortClient;
using zorva::LineSettings;
using zorva::test::hex;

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

// A client past its opening, with the server's agreement to everything it offered.
ComPortClient agreed() {
    ComPortClient client;
    client.start();
    receive(client, hex("FF FD 2C FF FD 00 FF FD 03 FF FB 00 FF FB 03"));
    return client;
}

TEST(ComPortClient, OffersComPortControlAndBinaryBothWays) {
    ComPortClient client;
    EXPECT_EQ(client.start(), hex("FF FB 2C FF FB 00 FF FB 03 FF FD 00 FF FD 03"));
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
        {"agreed to all", "FF FD 2C FF FD 00 FF FD 03 FF FB 00 FF FB 03", ""},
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
        client.start();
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
    LineSettings line;
    const char* commands;
};

TEST(ComPortClient, SetsTheLineFromTheSettings) {
    const LineCase cases[] = {
        {{9600, 'n', 8, 1},
         "FF FA 2C 01 00 00 25 80 FF F0  FF FA 2C 02 08 FF F0  FF FA 2C 03 01 FF F0"
         "  FF FA 2C 04 01 FF F0"},
        {{115200, 'e', 7, 2},
         "FF FA 2C 01 00 01 C2 00 FF F0  FF FA 2C 02 07 FF F0  FF FA 2C 03 03 FF F0"
         "  FF FA 2C 04 02 FF F0"},
        {{300, 'o', 5, 1},
         "FF FA 2C 01 00 00 01 2C FF F0  FF FA 2C 02 05 FF F0  FF FA 2C 03 02 FF F0"
         "  FF FA 2C 04 01 FF F0"},
        {{1200, 'm', 6, 1},
         "FF FA 2C 01 00 00 04 B0 FF F0  FF FA 2C 02 06 FF F0  FF FA 2C 03 04 FF F0"
         "  FF FA 2C 04 01 FF F0"},
        {{2400, 's', 8, 2},
         "FF FA 2C 01 00 00 09 60 FF F0  FF FA 2C 02 08 FF F0  FF FA 2C 03 05 FF F0"
         "  FF FA 2C 04 02 FF F0"},
        // A speed byte of 0xFF is doubled inside the subnegotiation too.
        {{255, 'n', 8, 1},
         "FF FA 2C 01 00 00 00 FF FF FF F0  FF FA 2C 02 08 FF F0  FF FA 2C 03 01 FF F0"
         "  FF FA 2C 04 01 FF F0"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line.baud);
        ComPortClient client = agreed();
        EXPECT_EQ(client.setLine(c.line), hex(c.commands));
    }
}

TEST(ComPortClient, SettingsWaitForTheServersAgreement) {
    ComPortClient client;
    client.start();
    EXPECT_TRUE(client.setLine({4800, 'n', 8, 1}).empty());
    // Settings changed again before the server agreed: the latest go out.
    EXPECT_TRUE(client.setLine({19200, 'n', 8, 1}).empty());
    const Received r = receive(client, hex("FF FD 2C"));
    EXPECT_EQ(r.reply, ComPortClient::lineCommands({19200, 'n', 8, 1}));
    EXPECT_TRUE(client.comPortAgreed());
}

TEST(ComPortClient, RefusedComPortControlSendsNoSettings) {
    ComPortClient client;
    client.start();
    receive(client, hex("FF FE 2C"));
    EXPECT_FALSE(client.comPortAgreed());
    EXPECT_TRUE(client.setLine({9600, 'n', 8, 1}).empty());
}

TEST(ComPortClient, ServerAnswersAndNotificationsAreSwallowed) {
    ComPortClient client = agreed();
    const Received r = receive(client, hex("01 FF FA 2C 65 00 00 25 80 FF F0 02"     // speed set
                                           " FF FA 2C 6B 30 FF F0 03"                // modem state
                                           " FF FA 2C 6A 60 FF F0 04"                // line state
                                           " FF FA 18 01 FF F0 05"                   // other option
                                           " FF FA 2C 6B FF FF FF F0 06"));          // escaped 0xFF
    EXPECT_EQ(r.data, hex("01 02 03 04 05 06"));
    EXPECT_TRUE(r.reply.empty());
    EXPECT_EQ(client.serverBaud(), 9600u);
}

TEST(ComPortClient, OverlongSubnegotiationEndsAndDataFollows) {
    ComPortClient client = agreed();
    Bytes stream = hex("FF FA 2C 01");
    stream.insert(stream.end(), 5000, 0x41);
    const Bytes tail = hex("FF F0 AA 06 00 00 FF FF 50");
    stream.insert(stream.end(), tail.begin(), tail.end());
    EXPECT_EQ(receive(client, stream).data, hex("AA 06 00 00 FF 50"));
    EXPECT_FALSE(client.serverBaud());
}

} // namespace
