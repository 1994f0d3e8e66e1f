/*
 * Turns a fleet configuration's text into a FleetConfig. Each line, cut at its first '#', is split
 * into words, and the first word picks the setting. A Reader holds the file name and the current
 * line number, so every refusal is thrown as a ConfigInvalid Error reading "file:line: why". A
 * machine line is refused for a bad name, a name or port already used, or settings parseSettings
 * rejects. After the last line the TLS pair and the presence of a vault are checked, and
 * readFileConfig caps the file's size before parsing.
 */
#include "fleet/FleetConfig.h"

#include <map>
#include <sstream>

#include "common/Error.h"
#include "files/ReadFile.h"
#include "netport/NetAddress.h"
#include "port/PortSettings.h"
#include "vault/Names.h"

namespace zorva::fleet {

namespace {

// A configuration file bigger than this is no configuration.
constexpr std::size_t MaxFileBytes = 4 * 1024 * 1024;

struct Reader {
    // Held by reference: the Reader must not outlive the name it was given.
    const std::string& file;
    // The 1-based number of the line being read; it stays 0 until the first line.
    int line = 0;

    [[noreturn]] void fail(const std::string& what) const {
        throw Error(ConfigInvalid, ConfigSource, file + ":" + std::to_string(line) + ": " + what);
    }

    // A whole number in [low, high], or the error names the setting.
    int number(const std::string& key, const std::string& text, int low, int high) const {
        int value = 0;
        // Six characters at most keeps value within 999999, far from int overflow; an empty text
        // or one with a sign such as "+5" is refused.
        bool digits = !text.empty() && text.size() <= 6;
        for (const char c : text) {
            digits = digits && c >= '0' && c <= '9';
            // After the first non-digit, digits stays false and value stops growing; "96a0" fails
            // whatever the range.
            if (digits) value = value * 10 + (c - '0');
        }
        if (!digits || value < low || value > high)
            fail(key + " \"" + text + "\": give a whole number from " + std::to_string(low) +
                 " to " + std::to_string(high));
        return value;
    }

    // COMn, an absolute device path, or a device server's address.
    void checkPort(const std::string& port) const {
        // Anything after "COM" must be a number from 1 to 32767: "COM0" and "COMx" are refused
        // here instead of being tried as other forms.
        if (port.size() > 3 && port.compare(0, 3, "COM") == 0) {
            number("port", port.substr(3), 1, 32767);
            return;
        }
        try {
            // A recognised network address is accepted outright, and its own parse error is
            // reported with this line's number; anything else must look like a device path.
            if (parseNetAddress(port)) return;
        } catch (const Error& e) {
            fail(e.description());
        }
        if (port.front() != '/')
            fail("port \"" + port +
                 "\": give COMn, a device's absolute path (/dev/ttyUSB0), rfc2217://HOST:PORT "
                 "or tcp://HOST:PORT");
    }

    void listen(FleetConfig& config, const std::string& address) const {
        // An IPv4 address or a bracketed IPv6 one: names are not looked up.
        const std::size_t colon = address.rfind(':');
        const std::string host = colon == std::string::npos ? "" : address.substr(0, colon);
        const bool v6 = host.size() > 2 && host.front() == '[' && host.back() == ']' &&
                        host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
        // Only digits and dots pass here, so a name such as "localhost:80" is refused.
        const bool v4 = !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
        if (!v4 && !v6)
            fail("listen \"" + address +
                 "\": give an address and port: 127.0.0.1:PORT, [::1]:PORT, 0.0.0.0:PORT or "
                 "another of this computer's addresses");
        // Brackets are stripped, so listenHost holds a bare IPv6 address such as "::1".
        config.listenHost = v6 ? host.substr(1, host.size() - 2) : host;
        config.listenPort = static_cast<std::uint16_t>(
            number("listen's port", address.substr(colon + 1), 0, 65535));
        config.listenLine = line;
    }

    std::string absolute(const std::string& key, const std::string& path) const {
        // front() is safe because path is a word and so never empty.
        if (path.front() != '/') fail(key + " \"" + path + "\": give its absolute path");
        return path;
    }
};

std::vector<std::string> words(const std::string& line) {
    // A '#' starts a comment anywhere, even inside a word.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

} // namespace

FleetConfig parseFleetConfig(std::string_view text, const std::string& fileName) {
    FleetConfig config;
    Reader r{fileName};
    std::map<std::string, int> names; // name -> line
    std::map<std::string, std::string> ports;
    bool vaultSeen = false;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        ++r.line;
        // Dropping a trailing '\r' lets files with CRLF line ends parse the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        const std::string& key = w[0];
        const std::size_t values = w.size() - 1;
        const auto expect = [&](std::size_t low, std::size_t high, const char* form) {
            if (values < low || values > high) r.fail(key + ": write it as \"" + form + "\"");
        };
        // A repeated single setting overwrites the earlier one; only machine names and ports are
        // checked for duplicates.
        if (key == "vault") {
            expect(1, 1, "vault PATH");
            if (w[1].front() != '/') r.fail("vault \"" + w[1] + "\": give its absolute path");
            config.vault = w[1];
            vaultSeen = true;
        } else if (key == "listen") {
            expect(1, 1, "listen HOST:PORT");
            r.listen(config, w[1]);
        } else if (key == "users") {
            expect(1, 1, "users PATH");
            config.usersFile = r.absolute(key, w[1]);
        } else if (key == "tls-certificate" || key == "tls-key") {
            expect(1, 1, key == "tls-key" ? "tls-key PATH" : "tls-certificate PATH");
            (key == "tls-key" ? config.tlsKey : config.tlsCertificate) = r.absolute(key, w[1]);
            config.tlsLine = r.line;
        } else if (key == "plain-http") {
            if (values != 1 || w[1] != "on-purpose")
                r.fail("plain-http: write it as \"plain-http on-purpose\"");
            config.plainHttpOnPurpose = true;
        } else if (key == "control") {
            expect(1, 1, "control PATH");
            config.control = r.absolute(key, w[1]);
        } else if (key == "backups-at-once") {
            expect(1, 1, "backups-at-once N");
            config.backupsAtOnce = r.number(key, w[1], 1, FleetConfig::MaxBackupsAtOnce);
        } else if (key == "machine") {
            expect(2, 3, "machine NAME PORT [SETTINGS]");
            // Without a third word the settings default to "9600,n,8,1"; the machine keeps its
            // line number.
            MachineConfig m{w[1], w[2], values == 3 ? w[3] : "9600,n,8,1", r.line};
            try {
                // The temporary MachineName is built only for its checks, which throw on a bad
                // name.
                vault::MachineName{m.name};
            } catch (const Error& e) {
                r.fail(e.description());
            }
            if (const auto seen = names.find(m.name); seen != names.end())
                r.fail("machine " + m.name + " is already named on line " +
                       std::to_string(seen->second));
            r.checkPort(m.port);
            if (const auto taken = ports.find(m.port); taken != ports.end())
                r.fail("port " + m.port + " is already machine " + taken->second + "'s");
            try {
                parseSettings(m.settings);
            } catch (const Error& e) {
                r.fail("settings \"" + m.settings + "\" of machine " + m.name + ": " +
                       e.description());
            }
            // A machine is recorded only after every check passed, so a refused line never blocks
            // a later name or port.
            names.emplace(m.name, r.line);
            ports.emplace(m.port, m.name);
            config.machines.push_back(std::move(m));
        } else {
            r.fail("unknown setting \"" + key +
                   "\" (vault, listen, users, tls-certificate, tls-key, plain-http, control, "
                   "backups-at-once, machine)");
        }
    }
    // Exactly one of the two paths given is an error; neither means no TLS.
    if (config.tlsCertificate.empty() != config.tlsKey.empty()) {
        r.line = config.tlsLine;
        r.fail("TLS needs both tls-certificate and tls-key");
    }
    if (!vaultSeen) {
        r.line = 0;
        throw Error(ConfigInvalid, ConfigSource, fileName + ": no vault: add \"vault PATH\"");
    }
    return config;
}

FleetConfig readFleetConfig(const std::filesystem::path& file) {
    std::string text;
    try {
        // One byte past the limit is asked for, so a file too big shows up without reading all of
        // it.
        text = readFileStart(file, MaxFileBytes + 1);
    } catch (const Error& e) {
        // Named once: the reader's words may name the file already.
        const bool named = e.description().find(file.string()) != std::string::npos;
        throw Error(ConfigInvalid, ConfigSource,
                    named ? e.description() : file.string() + ": " + e.description());
    }
    if (text.size() > MaxFileBytes)
        throw Error(ConfigInvalid, ConfigSource, file.string() + ": too large for a configuration");
    return parseFleetConfig(text, file.string());
}

} // namespace zorva::fleet
