#pragma once

#include <string>
#include <string_view>

namespace zorva::access {

// How the service is to listen, as its configuration says.
struct ListenPlan {
    std::string host;                // the address to listen on
    bool usersExist = false;         // the users file names at least one user
    bool tls = false;                // a certificate and key are configured
    bool plainHttpOnPurpose = false; // the configuration says plain HTTP on purpose
};

// True for an address of this computer's loopback interface: 127.0.0.0/8,
// ::1 and localhost.
bool isLoopbackAddress(std::string_view host);

// Why the service may not listen so, or "" when it may. The loopback
// interface is always allowed; any other address needs users, so that
// nobody on the network acts without logging in, and TLS, so that passwords
// and sessions do not cross the network readable, unless the configuration
// says plain HTTP on purpose.
std::string listeningRefusal(const ListenPlan& plan);

} // namespace zorva::access
