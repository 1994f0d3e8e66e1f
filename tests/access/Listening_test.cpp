// Where the service may listen: loopback always; the network only with users,
// and with TLS unless plain HTTP is asked for on purpose.

#include <gtest/gtest.h>

#include "access/Listening.h"

namespace zorva::access {
namespace {

// Loopback needs nothing: no users, no TLS and no plain HTTP.
TEST(Listening, TheNetworkNeedsUsersAndTlsOrPlainHttpOnPurpose) {
    for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "localhost"})
        EXPECT_EQ(listeningRefusal({host, false, false, false}), "") << host;
    // Only a well-formed loopback address or name passes. An out-of-range octet, three octets, a
    // trailing dot or character, a longer name or the empty host all fail.
    for (const char* host : {"0.0.0.0", "::", "192.168.1.10", "127.0.0.256", "127.0.0",
                             "127.0.0.1.", "127.0.0.1x", "localhost.lan", "128.0.0.1", ""})
        EXPECT_FALSE(isLoopbackAddress(host)) << host;

    const struct {
        bool users, tls, plain;
        std::string says;
    } table[] = {
        {false, false, false, "add a user first"},
        {false, true, false, "add a user first"},
        {false, true, true, "add a user first"},
        {true, false, false, "set tls-certificate and tls-key, or plain-http on-purpose"},
        {true, true, false, ""},
        {true, false, true, ""},
    };
    for (const auto& row : table) {
        const std::string why = listeningRefusal({"0.0.0.0", row.users, row.tls, row.plain});
        if (row.says.empty()) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find("listening on 0.0.0.0 reaches the network: " + row.says),
                      std::string::npos)
                << why;
        }
    }
}

} // namespace
} // namespace zorva::access
