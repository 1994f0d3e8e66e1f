#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/App.h"
#include "io/ConfigStore.h"
#include "io/Dialogs.h"
#include "io/SerialPort.h"
#include "link/LinkEvents.h"
#include "timers/Timers.h"
#include "unattended/TransferTexts.h"

namespace zorva {

// What a run is asked to do.
struct TransferJob {
    enum class Command { Receive, Send, Check };
    Command command = Command::Check;
    // Receive: the program is handed over in the outcome, and nothing saved.
    bool keepReceived = false;
    // Receive: the file to write (-o), or else the folder to name one in.
    std::string outputFile;
    std::string folder = ".";
    bool ifChanged = false; // receive into folder: skip a program equal to the newest there
    std::string stamp;      // receive into folder: the date and time in the name (fileStamp)
    std::string sendFile;   // send: the program file
    bool truncate = false;  // send: a longer file's first bytes go, as the window sends them
    std::string logFile;    // the log the front end appends the outcome to; may be empty
    // Override the configuration file when set.
    std::optional<std::int16_t> port;
    std::optional<std::string> settings;
    int retries = 2;       // repeats answered Yes before the answer is No
    int timeoutMs = 60000; // longest wait for an answer from the machine
};

// How a run ended; the exit statuses are the program's documented ones.
enum class TransferResult { Done, Unchanged, NoAnswer, Refused, FileError, PortError, Stopped };

struct TransferOutcome {
    TransferResult result = TransferResult::Done;
    std::string message; // why, in words, for anything but Done and Unchanged
    std::string path;    // the file saved, sent, or equal to the program received; absolute
    std::string program; // the bytes received or sent (comment and image)
    std::string comment; // the program's comment, as the window shows it
    int signal = 0;      // Stopped: the signal that stopped it
    // The language of the message, and of everything else the run says:
    // the configuration's, else English.
    std::int16_t language = TransferDefaultLanguage;
};

// 0 done or unchanged, 2 no answer, 3 refused or corrupt after the retries,
// 4 file error, 5 port error, 128 + the signal when stopped.
int exitStatus(const TransferOutcome& outcome);

// The program without anyone at it: it drives the App the window drives,
// through the same events, and stands in for the operator: it clicks a
// button once the link says the window would let it be used, answers the
// repeat questions Yes up to the retries and then No, and the Save and Open
// dialogs with the job's path. It follows the link's outcomes to decide when
// the job is done; the protocol stays the link's. It reads the configuration
// file and never writes it.
class UnattendedTransfer : private Dialogs, private LinkOutcomes {
  public:
    // nowMs: a clock in milliseconds, for the timeout.
    UnattendedTransfer(SerialPort& port, TimerDriver& driver, ConfigStore& configFile,
                       TransferJob job, std::function<std::int64_t()> nowMs);

    // Reads the configuration, checks a file to send and every file the run
    // will write, starts the App (which opens the port) and sends the first
    // poll at once. Done at once when any of that fails.
    void start();
    // A timer event from the driver.
    void onTimer(TimerId id) { app_.onTimer(id); }
    // Ended by a signal: the port is released and nothing more is saved. A
    // run that has failed already is told as stopped; one that was done
    // stays done.
    void stop(int signal);

    bool finished() const { return outcome_.has_value(); }
    const TransferOutcome& outcome() const { return *outcome_; }
    // Run first in start(), before anything is checked or opened: the front
    // end's own preparations (a vault opened, a version put in the file to
    // send), which may change the job. An Error it raises ends the run as a
    // file error, with its description.
    std::function<void(TransferJob&)> prepare;
    // Told once, when the run has finished.
    std::function<void()> onFinished;
    // Told after every event of the App, with the link's state.
    std::function<void(const LinkState&)> afterEvent;
    // The progress of the job's transfer, while it runs.
    std::function<void(const Progress&)> onProgress;

    const App& app() const { return app_; }
    const TransferJob& job() const { return job_; }
    // The configuration the run started with: the file's, with the job's overrides.
    const Configuration& configuration() const { return config_; }
    // The language the run speaks (TransferOutcome::language).
    std::int16_t language() const { return result_.language; }

  private:
    int MsgBox(const MessageBox& box) override;
    std::string ShowSave(CommonDialog& dialog) override;
    std::string ShowOpen(CommonDialog& dialog) override;

    // The link's outcomes: noted here, acted on once their event is over.
    void connected() override;
    void disconnected() override;
    void ready(Ready what) override;
    void transferStarted(Direction direction) override;
    void progress(const Progress& progress) override;
    void programReceived(const ReceivedProgram& program) override;
    void programSaved(const std::string& path) override;
    void programConfirmed() override;
    void failed(const Failure& failure) override;
    std::optional<bool> question(const Question& question) override;

    void readConfiguration(ConfigStore& file);
    // Finds what would keep the run from writing its outputs (the file or
    // folder to save in, the log), before the port opens; false when found.
    bool outputsWritable();
    // The machine answered, or a new wait for it began: the timeout counts from now.
    void moved();
    // After every event: moves the job along and decides whether it is over.
    void step();
    void receiveStep();
    void save();
    void finish(TransferResult result, std::string message = {});
    // The run ends this way once the event that made it known is over.
    void endAfterEvent(TransferResult result, std::string message);
    std::string say(Say what, const std::vector<std::string>& args = {}) const;

    SerialPort& port_;
    TransferJob job_;
    std::function<std::int64_t()> nowMs_;
    ConfigStore& configFile_;
    Configuration config_;
    App app_;

    std::optional<TransferOutcome> outcome_;
    TransferOutcome result_; // filled in as the run goes
    // An end made known inside an event, taken at the step after it.
    std::optional<std::pair<TransferResult, std::string>> pending_;
    int retriesUsed_ = 0;
    bool started_ = false;       // the first poll has gone out
    bool stepping_ = false;      // inside step(): a click's own event does not step again
    bool clicked_ = false;       // the transfer's button has been clicked
    bool connected_ = false;     // the machine answered the latest poll
    bool buttonsUsable_ = false; // the window would let a transfer start
    bool saveUsable_ = false;    // the window shows the Save button
    bool running_ = false;       // the job's transfer is under way: its progress counts
    bool confirmed_ = false;     // the machine confirmed the program
    bool saved_ = false;         // the program received is saved
    std::string savePath_;       // where the Save dialog is answered to save
    // When the link last moved, and the furthest count of this attempt's frame.
    std::int64_t lastMoveMs_ = 0;
    int furthest_ = 0;
};

} // namespace zorva
