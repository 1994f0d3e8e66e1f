// zorva-fleet: one service for a whole shop's machines, each with its own link
// on the window's core, an API on Qt HTTP Server and Qt WebSockets, and a
// local control socket for systemd's timers.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <systemd/sd-daemon.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "access/Access.h"
#include "access/Listening.h"
#include "access/UserCommand.h"
#include "access/Users.h"
#include "api/Api.h"
#include "common/Error.h"
#include "fleet/Fleet.h"
#include "fleet/FleetConfig.h"
#include "platform/QtEndOnSignal.h"
#include "platform/QtTimerDriver.h"
#include "service/QtApiServer.h"
#include "service/QtControl.h"
#include "service/QtFleetParts.h"
#include "service/QtVaultWorker.h"

// Handed to PortNames so the environment can say what each COMn stands for.
extern char** environ;

namespace {

constexpr const char* DefaultConfig = "/etc/zorva/fleet.conf";
// The machines start their timers on this grid, so that machines added later
// wake with the others.
constexpr int StartGridMs = 100;

constexpr const char* Usage =
    "Usage: zorva-fleet [run] [--config FILE]\n"
    "       zorva-fleet backup --all|NAME... [--config FILE]\n"
    "       zorva-fleet check [--config FILE]\n"
    "       zorva-fleet user list|add|remove|role|password|token ... [--config FILE]\n"
    "\n"
    "  run      the service: every machine of the configuration connected, the page\n"
    "           and the API, the control socket (the default)\n"
    "  backup   backs the machines up through the running service's control socket,\n"
    "           a few at a time; prints each machine's result as a line of JSON\n"
    "  check    reads the configuration and says what is wrong with it\n"
    "  user     keeps the users of the configuration's users file (user --help)\n"
    "  --config FILE  the configuration (default /etc/zorva/fleet.conf)\n"
    "\n"
    "Exit status: 0 done, 1 usage or configuration, 3 a backup did not end done\n"
    "or unchanged, 5 the service cannot be reached or cannot start.\n";

// Flushed at once, so each message appears even if the process ends right after.
void say(const std::string& line) {
    std::fprintf(stderr, "zorva-fleet: %s\n", line.c_str());
    std::fflush(stderr);
}

// Wall-clock time in ms since the epoch, given to Fleet beside the steady clock.
std::int64_t wallMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

struct Options {
    std::string command = "run";
    std::string config = DefaultConfig;
    std::vector<std::string> names; // backup; the words after "user"
    bool all = false;
};

// Returns the options, or says what is wrong and returns nothing.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    // The first argument is the command only when it does not start with "-"; "zorva-fleet
    // --config F" keeps "run".
    if (i < args.size() && args[i].rfind("-", 0) != 0) o.command = args[i++];
    if (o.command == "help") return o;
    if (o.command != "run" && o.command != "backup" && o.command != "check" &&
        o.command != "user") {
        say("unknown command \"" + o.command + "\" (run, backup, check, user)");
        return std::nullopt;
    }
    for (; i < args.size(); ++i) {
        // For user, every word except "--config FILE" is kept in order, --help included, for
        // runUserCommand.
        if (o.command == "user") {
            // Its own words go to the user command, which says what is wrong with them.
            if (args[i] == "--config" && i + 1 < args.size())
                o.config = args[++i];
            else
                o.names.push_back(args[i]);
            continue;
        }
        if (args[i] == "--help" || args[i] == "-h") {
            o.command = "help";
            return o;
        }
        // A trailing "--config" with no value falls through to the unknown option.
        if (args[i] == "--config" && i + 1 < args.size()) {
            o.config = args[++i];
        } else if (args[i] == "--all" && o.command == "backup") {
            o.all = true;
        } else if (o.command == "backup" && args[i].rfind("-", 0) != 0) {
            o.names.push_back(args[i]);
        } else {
            say("unknown option \"" + args[i] + "\"");
            return std::nullopt;
        }
    }
    // Exactly one of --all and names: "backup" alone has false == false, and "backup --all a" has
    // true == true, so both are refused.
    if (o.command == "backup" && o.all == !o.names.empty()) {
        say("backup takes --all or the machines' names");
        return std::nullopt;
    }
    return o;
}

std::string summary(const zorva::fleet::FleetConfig& c) {
    return std::to_string(c.machines.size()) + " machines, vault " + c.vault;
}

// Each machine holds a connection or a device open: the soft limit of open
// files (1024 by default) goes up to the hard one.
void raiseOpenFiles(std::size_t machines) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // The soft limit rises only when it is below the hard one, e.g. soft 1024 with hard 524288
    // becomes 524288.
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // A pipe for signals, the vault, the API's clients and the control socket besides.
    if (limit.rlim_cur < machines + 64)
        say("warning: " + std::to_string(machines) + " machines and at most " +
            std::to_string(limit.rlim_cur) + " open files: raise LimitNOFILE=");
}

// A password from standard input: a line, or typed twice without echo at a
// terminal.
std::string readPassword() {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    const auto line = [terminal](const char* prompt) {
        termios before{};
        // Echo is switched off only when the terminal's settings could be read.
        if (terminal && tcgetattr(STDIN_FILENO, &before) == 0) {
            std::fputs(prompt, stderr);
            termios quiet = before;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        std::string text;
        const bool read = static_cast<bool>(std::getline(std::cin, text));
        if (terminal) {
            // The typed Enter was not echoed, so a newline is written after the settings are put
            // back.
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
            std::fputs("\n", stderr);
        }
        if (!read)
            throw zorva::Error(zorva::access::BadInput, zorva::access::Source,
                               "no password: give it as a line on standard input");
        // Drops the carriage return of a line ended CRLF.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return text;
    };
    std::string password = line("Password: ");
    // Only at a terminal is the password asked twice; piped input gives a single line.
    if (terminal && line("The same again: ") != password)
        throw zorva::Error(zorva::access::BadInput, zorva::access::Source,
                           "the two passwords differ");
    return password;
}

zorva::access::Users usersOf(const zorva::fleet::FleetConfig& config) {
    // Without a users file there are no users, which listeningRefusal sees as an empty set.
    if (config.usersFile.empty()) return {};
    return zorva::access::UsersFile(config.usersFile).read();
}

// Why the configuration, with these users, may not listen as it says,
// naming its line; "" when it may.
std::string listenRefusal(const zorva::fleet::FleetConfig& config,
                          const zorva::access::Users& users, const std::string& file) {
    const std::string why = zorva::access::listeningRefusal({config.listenHost, !users.empty(),
                                                             !config.tlsCertificate.empty(),
                                                             config.plainHttpOnPurpose});
    if (why.empty()) return why;
    // The refusal is prefixed with file and line, e.g. "/etc/zorva/fleet.conf:12: why".
    return file + ":" + std::to_string(config.listenLine) + ": " + why;
}

QByteArray readPem(const std::string& path, const std::string& where) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        throw zorva::Error(zorva::fleet::ConfigInvalid, zorva::fleet::ConfigSource,
                           where + ": cannot read " + path + ": " + f.errorString().toStdString());
    // Reads at most 1 MiB of the file.
    return f.read(1024 * 1024);
}

// The TLS setting of the configuration's certificate chain and key; none
// without them. Raises Error naming the line when they cannot be taken.
std::optional<QSslConfiguration> tlsOf(const zorva::fleet::FleetConfig& config,
                                       const std::string& file) {
    if (config.tlsCertificate.empty()) return std::nullopt;
    const std::string where = file + ":" + std::to_string(config.tlsLine);
    const QList<QSslCertificate> chain =
        QSslCertificate::fromData(readPem(config.tlsCertificate, where), QSsl::Pem);
    const QByteArray keyPem = readPem(config.tlsKey, where);
    // Tries an RSA key first and then EC; no passphrase is given, so an encrypted key stays null.
    QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull()) key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    // fromData gives an empty list when the file holds no PEM certificate.
    if (chain.isEmpty() || chain.first().isNull())
        throw zorva::Error(zorva::fleet::ConfigInvalid, zorva::fleet::ConfigSource,
                           where + ": " + config.tlsCertificate + " holds no PEM certificate");
    if (key.isNull())
        throw zorva::Error(zorva::fleet::ConfigInvalid, zorva::fleet::ConfigSource,
                           where + ": " + config.tlsKey +
                               " holds no unencrypted PEM private key (RSA or EC)");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // browsers bring no certificate
    return tls;
}

int runService(const Options& options, QCoreApplication& app) {
    zorva::fleet::FleetConfig config;
    std::optional<QSslConfiguration> tls;
    zorva::access::Users users;
    try {
        // Configuration, users, listening refusal and TLS are all checked before anything starts;
        // any failure exits with 1.
        config = zorva::fleet::readFleetConfig(options.config);
        users = usersOf(config);
        if (const std::string why = listenRefusal(config, users, options.config); !why.empty()) {
            say(why);
            return 1;
        }
        tls = tlsOf(config, options.config);
    } catch (const zorva::Error& e) {
        say(e.description());
        return 1;
    }
    raiseOpenFiles(config.machines.size());

    // Programs to send are written here for the machines' Apps to open:
    // systemd's runtime folder for the service, else a folder of our own.
    QTemporaryDir scratch;
    // RUNTIME_DIRECTORY can list several folders separated by colons; the first is used. scratch
    // exists either way and goes when this function returns.
    const QByteArray runtime = qgetenv("RUNTIME_DIRECTORY");
    const std::filesystem::path sendFolder =
        runtime.isEmpty() ? scratch.path().toStdString() : runtime.split(':').first().toStdString();

    zorva::QtTimerDriver timers(nullptr, StartGridMs);
    zorva::QtFleetParts parts(timers, zorva::PortNames(environ));
    zorva::QtVaultWorker vault(config.vault);
    // Fleet and the gate both count milliseconds from this steady start, so changes of the wall
    // clock do not move them.
    const auto start = std::chrono::steady_clock::now();
    zorva::fleet::Fleet fleet(parts, vault,
                              {[start] {
                                   return std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                       .count();
                               },
                               wallMs},
                              sendFolder);
    zorva::api::Api api(fleet);
    zorva::access::Access access(std::move(users));
    // The gate is told whether TLS is on and whether the address is beyond loopback; the users
    // file is added only when configured.
    QtWebGate::Settings gateSettings{
        tls.has_value(), !zorva::access::isLoopbackAddress(config.listenHost), std::nullopt};
    if (!config.usersFile.empty()) gateSettings.usersFile = config.usersFile;
    QtWebGate gate(access, gateSettings, [start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    });
    zorva::QtApiServer server(api, gate);
    const quint16 port = server.listenOn(QHostAddress(QString::fromStdString(config.listenHost)),
                                         config.listenPort, tls);
    if (port == 0) {
        say("cannot listen on " + config.listenHost + ":" + std::to_string(config.listenPort));
        return 5;
    }
    zorva::QtControl control(fleet);
    if (!control.listenAt(QString::fromStdString(config.control))) {
        say("cannot make the control socket " + config.control + ": " +
            control.errorString().toStdString());
        return 5;
    }
    // Set before fleet.start, so events from the first moment reach the WebSocket clients.
    fleet.onEvent = [&server](const std::string& event) { server.broadcast(event); };

    const auto status = [&fleet] {
        const std::string s =
            "STATUS=" + std::to_string(fleet.config().machines.size()) + " machines";
        sd_notify(0, s.c_str());
    };
    // SIGHUP reloads (systemctl reload); SIGTERM and SIGINT end the service
    // as each machine's window would end: its port and files closed.
    zorva::QtEndOnSignal onSignal([&] {
        // SIGTERM and SIGINT tell systemd the service is stopping and end the event loop, so exec
        // returns.
        if (onSignal.signal() != SIGHUP) {
            sd_notify(0, "STOPPING=1");
            QCoreApplication::quit();
            return;
        }
        sd_notify(0, "RELOADING=1");
        try {
            // Only fleet.reload gets the new configuration: the listener, TLS setting and Access
            // built at start are not rebuilt here.
            const zorva::fleet::FleetConfig next = zorva::fleet::readFleetConfig(options.config);
            if (const std::string why = listenRefusal(next, usersOf(next), options.config);
                !why.empty())
                throw zorva::Error(zorva::fleet::ConfigInvalid, zorva::fleet::ConfigSource, why);
            const zorva::fleet::Fleet::Changes c = fleet.reload(next);
            say("reloaded " + options.config + ": " + std::to_string(c.added.size()) + " added, " +
                std::to_string(c.removed.size()) + " removed, " +
                std::to_string(c.restarted.size()) + " restarted, " + std::to_string(c.unchanged) +
                " unchanged");
        } catch (const zorva::Error& e) {
            say("reload refused, the running configuration stays: " + e.description());
        }
        // READY=1 follows both a reload and a refusal, ending systemd's reloading state either
        // way.
        status();
        sd_notify(0, "READY=1");
    });

    fleet.start(config);
    // The watchdog is fed from the event loop: a loop that stops is seen.
    QTimer watchdog;
    std::uint64_t watchdogUs = 0;
    if (sd_watchdog_enabled(0, &watchdogUs) > 0) {
        QObject::connect(&watchdog, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
        // Fed at a third of the interval: 30 s gives 30000000 / 3000 = 10000 ms.
        watchdog.start(static_cast<int>(watchdogUs / 3000));
    }
    say(summary(config) + ", API on " + (tls ? "https://" : "http://") +
        (config.listenHost.find(':') == std::string::npos ? config.listenHost
                                                          : "[" + config.listenHost + "]") +
        ":" + std::to_string(port) + "/api/, control socket " + config.control);
    status();
    sd_notify(0, "READY=1");
    const int code = QCoreApplication::exec();
    (void)app;
    return code;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::optional<Options> options = parse(argc, argv);
    // The service ends as it should on a signal from its first moment on.
    if (options && options->command == "run") zorva::holdEndSignals();
    if (!options) {
        std::fputs(Usage, stderr);
        return 1;
    }
    if (options->command == "help") {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (options->command == "user") {
        // Usage needs no configuration.
        if (options->names.empty() || options->names[0] == "--help" || options->names[0] == "-h") {
            // "user" with no words prints usage to stderr and exits 1; with --help it prints to
            // stdout and exits 0.
            std::fputs(zorva::access::UserUsage, options->names.empty() ? stderr : stdout);
            return options->names.empty() ? 1 : 0;
        }
    }
    // Each command from here needs the application, including the control client's QLocalSocket.
    QCoreApplication app(argc, argv);
    if (options->command == "run") return runService(*options, app);

    zorva::fleet::FleetConfig config;
    try {
        config = zorva::fleet::readFleetConfig(options->config);
    } catch (const zorva::Error& e) {
        say(e.description());
        return 1;
    }
    if (options->command == "user") {
        if (config.usersFile.empty()) {
            say(options->config + ": no users file: add \"users PATH\" (/var/lib/zorva/users)");
            return 1;
        }
        return zorva::access::runUserCommand(options->names,
                                             zorva::access::UsersFile(config.usersFile),
                                             {readPassword, std::cout, std::cerr});
    }
    if (options->command == "check") {
        try {
            if (const std::string why = listenRefusal(config, usersOf(config), options->config);
                !why.empty()) {
                say(why);
                return 1;
            }
            // Only checks that the TLS files can be taken; the setting itself is discarded.
            tlsOf(config, options->config);
        } catch (const zorva::Error& e) {
            say(e.description());
            return 1;
        }
        std::printf("%s: %s\n", options->config.c_str(), summary(config).c_str());
        return 0;
    }
    // The options are written back as one line, e.g. "backup a b", which the service splits into
    // words again.
    std::string line = "backup";
    if (options->all) line += " --all";
    for (const std::string& name : options->names)
        line += " " + name;
    // The exit status is controlClient's: 0, 1, 3 or 5.
    return zorva::controlClient(QString::fromStdString(config.control), line,
                                [](const std::string& text) {
                                    std::printf("%s\n", text.c_str());
                                    std::fflush(stdout);
                                });
}
