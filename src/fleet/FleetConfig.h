#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::fleet {

// One machine of the shop as the configuration names it.
struct MachineConfig {
    std::string name;     // a vault machine name (vault/Names.h)
    std::string port;     // as written: COMn, a device path, rfc2217://HOST:PORT, tcp://HOST:PORT
    std::string settings; // speed, parity, data bits, stop bits: "9600,n,8,1"
    int line = 0;         // where the file names it

    // The same link: same port and settings. Anything else about a machine
    // is no reason to restart it.
    bool sameLink(const MachineConfig& other) const {
        return port == other.port && settings == other.settings;
    }
};

// The service's configuration file (/etc/zorva/fleet.conf): one setting a
// line, words separated by blanks, '#' to the end of a line a comment.
//   vault PATH                        the program vault (required)
//   listen HOST:PORT                  the API's and the page's address (127.0.0.1,
//                                     [::1], or another of the computer's: see
//                                     access/Listening.h for what that needs)
//   users PATH                        the users file; none: no users, ever
//   tls-certificate PATH              TLS: the certificate chain (PEM) ...
//   tls-key PATH                      ... and its private key (PEM), both or neither
//   plain-http on-purpose             plain HTTP beyond the loopback interface
//   control PATH                      the local control socket
//   backups-at-once N                 "backup all" runs N machines at a time
//   machine NAME PORT [SETTINGS]      one machine; settings 9600,n,8,1 unless given
struct FleetConfig {
    std::string vault;
    std::string listenHost = "127.0.0.1";
    std::uint16_t listenPort = 8174; // 0: any free port
    int listenLine = 0;              // where the file says it; 0: not at all
    std::string usersFile;           // empty: no users
    std::string tlsCertificate, tlsKey;
    int tlsLine = 0;
    bool plainHttpOnPurpose = false;
    std::string control = "/run/zorva-fleet/control";
    int backupsAtOnce = 4;
    std::vector<MachineConfig> machines; // in the file's order

    static constexpr int MaxBackupsAtOnce = 64;
};

// The configuration's errors: zorva::Error with this number, its description
// "FILE:LINE: what is wrong".
inline constexpr int ConfigInvalid = 9201;
inline constexpr const char* ConfigSource = "fleet.conf";

// Reads the text; fileName names it in errors. Raises Error (ConfigInvalid)
// at the first line that is wrong: an unknown setting, a bad or duplicate
// machine name, a bad or duplicate port, bad settings, a bad address, a
// certificate without its key, a missing vault. Whether the service may
// listen so is the service's to say, once it knows its users.
FleetConfig parseFleetConfig(std::string_view text, const std::string& fileName);
// The same from a file; one that cannot be read is an error too.
FleetConfig readFleetConfig(const std::filesystem::path& file);

} // namespace zorva::fleet
