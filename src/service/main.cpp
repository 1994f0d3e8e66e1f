// zorva-fleet: one service for a whole shop's machines, each with its own link
// on the window's core, an API on Qt HTTP Server and Qt WebSockets, and a
// local control socket for systemd's timers.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <systemd/sd-daemon.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
    "\n"
    "  run      the service: every machine of the configuration connected, the API,\n"
    "           the control socket (the default)\n"
    "  backup   backs the machines up through the running service's control socket,\n"
    "           a few at a time; prints each machine's result as a line of JSON\n"
    "  check    reads the configuration and says what is wrong with it\n"
    "  --config FILE  the configuration (default /etc/zorva/fleet.conf)\n"
    "\n"
    "Exit status: 0 done, 1 usage or configuration, 3 a backup did not end done\n"
    "or unchanged, 5 the service cannot be reached or cannot start.\n";

void say(const std::string& line) {
    std::fprintf(stderr, "zorva-fleet: %s\n", line.c_str());
    std::fflush(stderr);
}

std::int64_t wallMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

struct Options {
    std::string command = "run";
    std::string config = DefaultConfig;
    std::vector<std::string> names; // backup
    bool all = false;
};

// Returns the options, or says what is wrong and returns nothing.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    if (i < args.size() && args[i].rfind("-", 0) != 0) o.command = args[i++];
    if (o.command == "help") return o;
    if (o.command != "run" && o.command != "backup" && o.command != "check") {
        say("unknown command \"" + o.command + "\" (run, backup, check)");
        return std::nullopt;
    }
    for (; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            o.command = "help";
            return o;
        }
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
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // A pipe for signals, the vault, the API's clients and the control socket besides.
    if (limit.rlim_cur < machines + 64)
        say("warning: " + std::to_string(machines) + " machines and at most " +
            std::to_string(limit.rlim_cur) + " open files: raise LimitNOFILE=");
}

int runService(const Options& options, QCoreApplication& app) {
    zorva::fleet::FleetConfig config;
    try {
        config = zorva::fleet::readFleetConfig(options.config);
    } catch (const zorva::Error& e) {
        say(e.description());
        return 1;
    }
    raiseOpenFiles(config.machines.size());

    // Programs to send are written here for the machines' Apps to open:
    // systemd's runtime folder for the service, else a folder of our own.
    QTemporaryDir scratch;
    const QByteArray runtime = qgetenv("RUNTIME_DIRECTORY");
    const std::filesystem::path sendFolder =
        runtime.isEmpty() ? scratch.path().toStdString() : runtime.split(':').first().toStdString();

    zorva::QtTimerDriver timers(nullptr, StartGridMs);
    zorva::QtFleetParts parts(timers, zorva::PortNames(environ));
    zorva::QtVaultWorker vault(config.vault);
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
    zorva::QtApiServer server(api);
    const quint16 port =
        server.listenOn(QHostAddress(QString::fromStdString(config.listenHost)), config.listenPort);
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
    fleet.onEvent = [&server](const std::string& event) { server.broadcast(event); };

    const auto status = [&fleet] {
        const std::string s =
            "STATUS=" + std::to_string(fleet.config().machines.size()) + " machines";
        sd_notify(0, s.c_str());
    };
    // SIGHUP reloads (systemctl reload); SIGTERM and SIGINT end the service
    // as each machine's window would end: its port and files closed.
    zorva::QtEndOnSignal onSignal([&] {
        if (onSignal.signal() != SIGHUP) {
            sd_notify(0, "STOPPING=1");
            QCoreApplication::quit();
            return;
        }
        sd_notify(0, "RELOADING=1");
        try {
            const zorva::fleet::Fleet::Changes c =
                fleet.reload(zorva::fleet::readFleetConfig(options.config));
            say("reloaded " + options.config + ": " + std::to_string(c.added.size()) + " added, " +
                std::to_string(c.removed.size()) + " removed, " +
                std::to_string(c.restarted.size()) + " restarted, " + std::to_string(c.unchanged) +
                " unchanged");
        } catch (const zorva::Error& e) {
            say("reload refused, the running configuration stays: " + e.description());
        }
        status();
        sd_notify(0, "READY=1");
    });

    fleet.start(config);
    // The watchdog is fed from the event loop: a loop that stops is seen.
    QTimer watchdog;
    std::uint64_t watchdogUs = 0;
    if (sd_watchdog_enabled(0, &watchdogUs) > 0) {
        QObject::connect(&watchdog, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
        watchdog.start(static_cast<int>(watchdogUs / 3000));
    }
    say(summary(config) + ", API on http://" +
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
    // Qt's own event loop rather than GLib's: with a socket for each machine,
    // GLib goes over every one of them once more at each wake-up.
    if (options->command == "run" && qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (options->command == "run") return runService(*options, app);

    zorva::fleet::FleetConfig config;
    try {
        config = zorva::fleet::readFleetConfig(options->config);
    } catch (const zorva::Error& e) {
        say(e.description());
        return 1;
    }
    if (options->command == "check") {
        std::printf("%s: %s\n", options->config.c_str(), summary(config).c_str());
        return 0;
    }
    std::string line = "backup";
    if (options->all) line += " --all";
    for (const std::string& name : options->names)
        line += " " + name;
    return zorva::controlClient(QString::fromStdString(config.control), line,
                                [](const std::string& text) {
                                    std::printf("%s\n", text.c_str());
                                    std::fflush(stdout);
                                });
}
