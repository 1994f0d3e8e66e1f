// zorva-transfer: the window's transfers for scripts and timers, on the same
// core and the same port adapter, with Qt Core alone so that it runs on a
// server without a display.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "config/ConfigFile.h"
#include "files/Utf8Path.h"
#include "platform/QtEndOnSignal.h"
#include "platform/QtPort.h"
#include "platform/QtTimerDriver.h"
#include "platform/QtWireTrace.h"
#include "texts/Printable.h"
#include "transfer/Options.h"
#include "transfer/Report.h"
#include "transfer/TransferVault.h"
#include "unattended/BackupFolder.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

std::string localStamp(std::time_t now) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return zorva::fileStamp(local);
}

// The progress line on stderr, redrawn at most every 200 ms.
class Progress {
  public:
    explicit Progress(bool shown) : shown_(shown) {}
    void update(std::int16_t language, int bytes, int total) {
        if (!shown_ || bytes <= 0) return;
        if (!clock_.isValid()) {
            clock_.start();
            firstBytes_ = bytes;
        }
        if (drawn_ && clock_.elapsed() - lastDraw_ < 200 && bytes < total) return;
        lastDraw_ = clock_.elapsed();
        const double seconds = clock_.elapsed() / 1000.0;
        const double rate = seconds > 0.5 ? (bytes - firstBytes_) / seconds : 0;
        std::fprintf(stderr, "\r%s\033[K",
                     zorva::progressLine(language, bytes, total, rate).toUtf8().constData());
        std::fflush(stderr);
        drawn_ = true;
    }
    void end() {
        if (drawn_) std::fputs("\n", stderr);
        drawn_ = false;
    }

  private:
    bool shown_;
    bool drawn_ = false;
    QElapsedTimer clock_;
    qint64 lastDraw_ = 0;
    int firstBytes_ = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    // A signal to stop waits until the port and its lock can be released.
    zorva::holdEndSignals();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const zorva::ParsedOptions parsed = zorva::parseOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "zorva-transfer: %s\n", zorva::escapeControls(parsed.error).c_str());
        return 1;
    }
    const zorva::TransferOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(zorva::TransferUsage, stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    QElapsedTimer clock;
    clock.start();

#ifdef _WIN32
    // Windows' ports keep their own names.
    zorva::PortNames names;
#else
    // ZORVA_COMn points port n at a device or a machine on the network.
    zorva::PortNames names(environ);
#endif
    // A device or an address given on the command line stands for COM1.
    if (options.portName) names.pin(1, *options.portName);

    zorva::TransferJob job = options.job;
    const std::time_t started = std::time(nullptr);
    job.stamp = localStamp(started);
    zorva::QtPort port(names);
    zorva::QtWireTrace wire(port, names);
    zorva::ConfigFile config;
    zorva::QtTimerDriver timers;
    zorva::UnattendedTransfer transfer(wire, timers, config, job,
                                       [&clock] { return clock.elapsed(); });

    // The vault is opened, and a version to send written out, before the
    // port opens: a bad name or a vault that cannot be had ends the run at once.
    std::optional<zorva::TransferVault> vault;
    QTemporaryDir scratch;
    if (!options.vault.empty()) {
        transfer.prepare = [&](zorva::TransferJob& j) {
            vault.emplace(zorva::pathFromUtf8(options.vault), options.machine);
            if (options.revision.empty()) return;
            if (!scratch.isValid())
                throw zorva::Error(zorva::err::PathFileAccess, zorva::src::Program,
                                   "cannot make a folder for the version to send: " +
                                       scratch.errorString().toStdString());
            j.sendFile = zorva::utf8(vault->writeRevision(
                options.revision, zorva::pathFromUtf8(scratch.path().toStdString())));
        };
    }

    Progress progress(!options.quiet && isatty(2));
    timers.fire = [&transfer](zorva::TimerId id) { transfer.onTimer(id); };
    transfer.afterEvent = [&wire](const zorva::LinkState& s) { wire.states(s.StavPr, s.StavVy); };
    transfer.onProgress = [&](const zorva::Progress& p) {
        progress.update(transfer.language(), p.done, p.expected);
    };
    transfer.onFinished = [] { QCoreApplication::exit(0); };
    QString lostWhy;
    QObject::connect(&port, &zorva::QtPort::portLost, &app, [&](const QString& why) {
        wire.lost(why);
        lostWhy = why;
    });
    // Stopped by a signal, it ends as the window's close box ends it: the port
    // and its lock are released, and nothing half-received is saved.
    zorva::QtEndOnSignal endOnSignal([&] { transfer.stop(endOnSignal.signal()); });

    transfer.start();
    if (!transfer.finished()) QCoreApplication::exec();
    // A signal that came while the run ended, with no event loop left to take it.
    if (const int signal = endOnSignal.pending()) transfer.stop(signal);
    progress.end();

    zorva::TransferOutcome outcome = transfer.outcome();
    // The adapter knows why the port went; said once.
    if (outcome.result == zorva::TransferResult::PortError && !lostWhy.isEmpty() &&
        outcome.message.find(lostWhy.toStdString()) == std::string::npos)
        outcome.message += " (" + lostWhy.toStdString() + ")";
    // What the run's port number stood for: what it opened, or tried to. A
    // number no port has (a hand-edited configuration) stands for itself.
    const int number = transfer.configuration().port;
    const QString portName = number >= 1 ? QString::fromStdString(names(number).text())
                                         : QStringLiteral("COM%1").arg(number);
    if (vault) {
        const bool sending = options.job.command == zorva::TransferJob::Command::Send;
        vault->store(outcome, sending ? zorva::vault::Action::Send : options.action,
                     portName.toStdString());
        // The version sent is named, not the scratch file it was sent from.
        if (!options.revision.empty()) outcome.path.clear();
    }
    const zorva::TransferVault* kept = vault ? &*vault : nullptr;
    const QJsonObject result =
        zorva::resultObject(options, outcome, portName, kept, started, clock.elapsed() / 1000.0);
    const QByteArray json = zorva::jsonLine(result);
    if (options.json) {
        std::printf("%s\n", json.constData());
    } else {
        std::printf("%s\n",
                    zorva::resultLine(options, outcome, portName, kept).toUtf8().constData());
    }
    std::fflush(stdout);
    int status = zorva::exitStatus(outcome);
    if (!options.job.logFile.empty()) {
        const QString why = zorva::appendLine(QString::fromStdString(options.job.logFile), json);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "zorva-transfer: cannot append to %s: %s\n",
                         zorva::escapeControls(options.job.logFile).c_str(),
                         why.toUtf8().constData());
            if (status == 0) status = 4;
        }
    }
    return status;
}
