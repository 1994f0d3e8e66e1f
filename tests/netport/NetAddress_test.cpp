#include "netport/NetAddress.h"

#include "common/Error.h"

#include <gtest/gtest.h>

using zorva::Error;
using zorva::parseNetAddress;

namespace {

struct Good {
    const char* text;
    bool comPortControl;
    const char* host;
    int port;
};

TEST(NetAddress, ReadsBothKindsAndEveryFormOfHost) {
    // Bracketed IPv6 hosts come back without their brackets, e.g. "[::1]:65535" gives host "::1"
    // and port 65535, the top of the allowed range.
    const Good cases[] = {
        {"rfc2217://127.0.0.1:2000", true, "127.0.0.1", 2000},
        {"tcp://127.0.0.1:2001", false, "127.0.0.1", 2001},
        {"rfc2217://mill-3.shop.example:7001", true, "mill-3.shop.example", 7001},
        {"tcp://lathe_2:1", false, "lathe_2", 1},
        {"rfc2217://[::1]:65535", true, "::1", 65535},
        {"tcp://[fe80::1:2]:4000", false, "fe80::1:2", 4000},
        {"tcp://[::ffff:192.168.0.9]:4000", false, "::ffff:192.168.0.9", 4000},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = parseNetAddress(c.text);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->comPortControl, c.comPortControl);
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->text, c.text);
    }
}

// A serial device name has no scheme, so the parser reports it as not a network address instead of
// refusing it.
TEST(NetAddress, DevicePathsAreNoAddresses) {
    for (const char* path : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-x:y-port0", "COM3", ""})
        EXPECT_FALSE(parseNetAddress(path)) << path;
}

struct Bad {
    const char* text;
    // A fragment that the description must contain, not the whole message.
    const char* says;
};

TEST(NetAddress, BadAddressesAreRefusedSayingWhy) {
    // Each port outside 1 to 65535 gets the same reason, including signs, trailing paths and
    // values too large for an int.
    const Bad cases[] = {
        {"telnet://host:23", "must start with rfc2217:// or tcp://"},
        {"RFC2217://host:23", "must start with rfc2217:// or tcp://"},
        {"tcp://host", "port number is missing"},
        {"tcp://:2000", "host is missing"},
        {"tcp://host:", "from 1 to 65535"},
        {"tcp://host:0", "from 1 to 65535"},
        {"tcp://host:65536", "from 1 to 65535"},
        {"tcp://host:99999999999", "from 1 to 65535"},
        {"tcp://host:+80", "from 1 to 65535"},
        {"tcp://host:80/path", "from 1 to 65535"},
        {"tcp://::1:2000", "in brackets"},
        {"tcp://[::1]2000", "port number is missing"},
        {"tcp://[::1:2000", "no closing ]"},
        {"tcp://[]:2000", "not an IPv6 address"},
        {"tcp://[host]:2000", "not an IPv6 address"},
        {"tcp://user@host:2000", "not a host name or address"},
        {"tcp://ho st:2000", "not a host name or address"},
        {"tcp://host;rm -rf:2000", "not a host name or address"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseNetAddress(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            // The address is checked as well, so the user can see which setting was refused.
            EXPECT_NE(e.description().find(c.text), std::string::npos) << e.description();
            EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
        }
    }
}

} // namespace
