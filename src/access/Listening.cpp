/*
 * Decides whether a listen host stays on this machine and, if it does not, whether listening there
 * is allowed. A network host needs existing users, and either TLS or plain HTTP chosen on purpose.
 * An empty refusal means it may go ahead.
 */
#include "access/Listening.h"

#include <charconv>

namespace zorva::access {

bool isLoopbackAddress(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.A.B.C, each a number up to 255.
    if (host.substr(0, 4) != "127.") return false;
    host.remove_prefix(4);
    for (int part = 0; part < 3; ++part) {
        unsigned n = 0;
        const auto [end, ec] = std::from_chars(host.data(), host.data() + host.size(), n);
        if (ec != std::errc() || end == host.data() || n > 255) return false;
        host.remove_prefix(static_cast<std::size_t>(end - host.data()));
        if (part < 2) {
            if (host.empty() || host[0] != '.') return false;
            host.remove_prefix(1);
        }
    }
    return host.empty();
}

std::string listeningRefusal(const ListenPlan& plan) {
    if (isLoopbackAddress(plan.host)) return {};
    const std::string where = "listening on " + plan.host + " reaches the network: ";
    if (!plan.usersExist)
        return where + "add a user first (zorva-fleet user add NAME --role admin), so that "
                       "nobody acts without logging in";
    if (!plan.tls && !plan.plainHttpOnPurpose)
        return where + "set tls-certificate and tls-key, or plain-http on-purpose to send "
                       "passwords and sessions unencrypted";
    return {};
}

} // namespace zorva::access
