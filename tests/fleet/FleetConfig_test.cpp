/*
 * Checks that parseFleetConfig turns a shop's text into a FleetConfig and that readFleetConfig
 * does the same from a file. The text holds the vault, the listen address, backups-at-once,
 * machines, users, TLS and plain HTTP. Bad lines must raise Error with number ConfigInvalid, and
 * the description must begin with the file name, the line and what is wrong. A missing vault is
 * named without a line, and an unreadable file is named in the description.
 */
#include "fleet/FleetConfig.h"

#include <gtest/gtest.h>

#include "common/Error.h"
#include "support/Files.h"
#include "support/Harness.h"

namespace zorva::fleet {
namespace {

TEST(FleetConfig, ReadsAShop) {
    // The text mixes a comment line, a comment after a value, a CRLF ending, a blank line, and
    // machine lines with and without settings, so each must be read past.
    const FleetConfig c =
        parseFleetConfig("# a shop\n"
                         "vault /var/lib/zorva/vault\n"
                         "listen 127.0.0.1:9000   # the API\n"
                         "backups-at-once 2\r\n"
                         "\n"
                         "machine grinder3 /dev/ttyUSB0\n"
                         "machine mill-7 rfc2217://ds1.shop.lan:7001 19200,e,8,1\n"
                         "machine lathe_2 tcp://[fd00::17]:7002 9600,n,8,2\n"
                         "machine old COM3\n",
                         "fleet.conf");
    EXPECT_EQ(c.vault, "/var/lib/zorva/vault");
    EXPECT_EQ(c.listenHost, "127.0.0.1");
    EXPECT_EQ(c.listenPort, 9000);
    // No control line is given, so this path is the default the parser fills in.
    EXPECT_EQ(c.control, "/run/zorva-fleet/control");
    EXPECT_EQ(c.backupsAtOnce, 2);
    ASSERT_EQ(c.machines.size(), 4u);
    EXPECT_EQ(c.machines[0].name, "grinder3");
    // grinder3 names no settings, so these are the defaults; its line is 6, counting from 1 over
    // every line including the comment and the blank one.
    EXPECT_EQ(c.machines[0].settings, "9600,n,8,1");
    EXPECT_EQ(c.machines[0].line, 6);
    EXPECT_EQ(c.machines[1].port, "rfc2217://ds1.shop.lan:7001");
    EXPECT_EQ(c.machines[1].settings, "19200,e,8,1");
    EXPECT_EQ(c.machines[2].port, "tcp://[fd00::17]:7002");
    EXPECT_EQ(c.machines[3].port, "COM3");
    // Of these two cases, the first differs only in name and line and counts as the same link,
    // while the second differs only in speed and does not.
    EXPECT_TRUE(c.machines[0].sameLink({"other", "/dev/ttyUSB0", "9600,n,8,1", 1}));
    EXPECT_FALSE(c.machines[0].sameLink({"grinder3", "/dev/ttyUSB0", "19200,n,8,1", 6}));

    // A bracketed IPv6 host is stored without its brackets, port 0 is taken, and the listen line
    // is remembered as 2.
    const FleetConfig v6 = parseFleetConfig("vault /v\nlisten [::1]:0\n", "f");
    EXPECT_EQ(v6.listenHost, "::1");
    EXPECT_EQ(v6.listenPort, 0);
    EXPECT_EQ(v6.listenLine, 2);
    EXPECT_TRUE(v6.machines.empty());
    // Users, TLS and plain HTTP are optional and stay empty or false when their lines are absent.
    EXPECT_TRUE(v6.usersFile.empty());
    EXPECT_TRUE(v6.tlsCertificate.empty());
    EXPECT_FALSE(v6.plainHttpOnPurpose);

    // On the network: users, TLS, or plain HTTP asked for.
    const FleetConfig shop = parseFleetConfig("vault /v\n"
                                              "listen 0.0.0.0:8443\n"
                                              "users /etc/zorva/users\n"
                                              "tls-certificate /etc/zorva/cert.pem\n"
                                              "tls-key /etc/zorva/key.pem\n"
                                              "plain-http on-purpose\n",
                                              "f");
    EXPECT_EQ(shop.listenHost, "0.0.0.0");
    EXPECT_EQ(shop.listenPort, 8443);
    EXPECT_EQ(shop.usersFile, "/etc/zorva/users");
    EXPECT_EQ(shop.tlsCertificate, "/etc/zorva/cert.pem");
    EXPECT_EQ(shop.tlsKey, "/etc/zorva/key.pem");
    EXPECT_TRUE(shop.plainHttpOnPurpose);
    EXPECT_EQ(parseFleetConfig("vault /v\nlisten [fd00::17]:1\n", "f").listenHost, "fd00::17");
}

// Each bad line is refused with the file, its line and what is wrong.
TEST(FleetConfig, RefusesBadLinesNamingThem) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Each error is only a prefix of the full description, so wording after it may change; several
    // stop at "file:line: " and pin only where the fault was found.
    const Case cases[] = {
        {"vault /v\nmachine bad/name /dev/ttyS0\n", "shop.conf:2: "},
        {"vault /v\nmachine a /dev/ttyS0\nmachine a /dev/ttyS1\n",
         "shop.conf:3: machine a is already named on line 2"},
        {"vault /v\nmachine a /dev/ttyS0\nmachine b /dev/ttyS0\n",
         "shop.conf:3: port /dev/ttyS0 is already machine a's"},
        {"vault /v\nmachine a ttyS0\n", "shop.conf:2: port \"ttyS0\": give COMn"},
        {"vault /v\nmachine a COM0\n", "shop.conf:2: port \"0\": give a whole number from 1"},
        {"vault /v\nmachine a ftp://host:1\n", "shop.conf:2: "},
        {"vault /v\nmachine a tcp://host\n", "shop.conf:2: "},
        {"vault /v\nmachine a /dev/ttyS0 9600,x,8,1\n",
         "shop.conf:2: settings \"9600,x,8,1\" of machine a: "},
        {"vault /v\nmachine a\n", "shop.conf:2: machine: write it as \"machine NAME PORT"},
        {"vault /v\nmachine a /dev/ttyS0 9600,n,8,1 extra\n", "shop.conf:2: machine: write it"},
        {"vault /v\nlisten shop.example.com:8174\n",
         "shop.conf:2: listen \"shop.example.com:8174\": give an address and port"},
        {"vault /v\nlisten [::1:8174\n", "shop.conf:2: listen \"[::1:8174\": give an address"},
        {"vault /v\nusers etc/users\n", "shop.conf:2: users \"etc/users\": give its absolute path"},
        {"vault /v\ntls-certificate /c.pem\n", "shop.conf:2: TLS needs both tls-certificate and "},
        {"vault /v\ntls-key /k.pem\nmachine a COM1\n", "shop.conf:2: TLS needs both"},
        {"vault /v\nplain-http yes\n", "shop.conf:2: plain-http: write it as \"plain-http on-"},
        {"vault /v\nlisten 127.0.0.1:70000\n", "shop.conf:2: listen's port \"70000\""},
        {"vault /v\nlisten 127.0.0.1\n", "shop.conf:2: listen \"127.0.0.1\""},
        {"vault relative/path\n", "shop.conf:1: vault \"relative/path\": give its absolute path"},
        {"vault /v\nbackups-at-once 0\n", "shop.conf:2: backups-at-once \"0\""},
        {"vault /v\nbackups-at-once many\n", "shop.conf:2: backups-at-once \"many\""},
        {"vault /v\nmachines a /dev/ttyS0\n", "shop.conf:2: unknown setting \"machines\""},
        {"machine a /dev/ttyS0\n", "shop.conf: no vault"},
    };
    // A parse that returns counts as a failure, because every case must throw.
    for (const Case& c : cases) {
        try {
            parseFleetConfig(c.text, "shop.conf");
            ADD_FAILURE() << "taken: " << c.text;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), ConfigInvalid);
            // rfind with position 0 matches only at the start, so this tests for a prefix.
            EXPECT_EQ(e.description().rfind(c.error, 0), 0u)
                << c.text << "\n  said: " << e.description();
        }
    }
}

// A file that cannot be opened is reported with the same ConfigInvalid number as a bad line, and
// its name appears somewhere in the description.
TEST(FleetConfig, AFileThatCannotBeReadIsAnError) {
    test::TempDir dir;
    try {
        readFleetConfig(dir / "missing.conf");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), ConfigInvalid);
        EXPECT_NE(e.description().find("missing.conf"), std::string::npos) << e.description();
    }
    // The same directory with a readable file shows that the failure above came from the missing
    // file.
    test::writeBytes(dir / "fleet.conf", "vault /v\nmachine a tcp://127.0.0.1:7001\n");
    EXPECT_EQ(readFleetConfig(dir / "fleet.conf").machines.size(), 1u);
}

} // namespace
} // namespace zorva::fleet
