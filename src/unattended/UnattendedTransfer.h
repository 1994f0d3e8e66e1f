#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/App.h"
#include "io/ConfigStore.h"
#include "io/Dialogs.h"
#include "io/SerialPort.h"
#include "timers/Timers.h"

namespace zorva {

// What a run is asked to do.
struct TransferJob {
    enum class Command { Receive, Send, Check };
    Command command = Command::Check;
    // Receive: the file to write (-o), or else the folder to name one in.
    std::string outputFile;
    std::string folder = ".";
    bool ifChanged = false; // receive into folder: skip a program equal to the newest there
    std::string stamp;      // receive into folder: the date and time in the name (fileStamp)
    std::string sendFile;   // send: the program file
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
    std::string path;    // the file saved, sent, or equal to the program received
    std::string program; // the bytes received or sent (comment and image)
    std::string comment; // the program's comment, as the window shows it
    int signal = 0;      // Stopped: the signal that stopped it
};

// 0 done or unchanged, 2 no answer, 3 refused or corrupt after the retries,
// 4 file error, 5 port error, 128 + the signal when stopped.
int exitStatus(const TransferOutcome& outcome);

// The program without anyone at it: it drives the App the window drives,
// through the same events, and answers what the window would ask the
// operator: the repeat questions Yes up to the retries and then No, the Save
// and Open dialogs with the job's path. It reads the configuration file and
// never writes it. It only watches the link's states, the forms and the boxes
// to decide when the job is done; the protocol stays the link's.
class UnattendedTransfer : private Dialogs {
  public:
    // nowMs: a clock in milliseconds, for the timeout.
    UnattendedTransfer(SerialPort& port, TimerDriver& driver, ConfigStore& configFile,
                       TransferJob job, std::function<std::int64_t()> nowMs);

    // Reads the configuration, checks a file to send, starts the App (which
    // opens the port) and sends the first poll at once. Done at once when
    // any of that fails.
    void start();
    // A timer event from the driver.
    void onTimer(TimerId id) { app_.onTimer(id); }
    // Ended by a signal: the port is released and nothing more is saved.
    void stop(int signal);

    bool finished() const { return outcome_.has_value(); }
    const TransferOutcome& outcome() const { return *outcome_; }
    // Told once, when the run has finished.
    std::function<void()> onFinished;
    // Told after every event of the App, with the link's state.
    std::function<void(const LinkState&)> afterEvent;

    const App& app() const { return app_; }
    const TransferJob& job() const { return job_; }

  private:
    // The configuration file's values with the job's overrides, as start-up reads them.
    class ReadOnlyConfig : public ConfigStore {
      public:
        std::int16_t language = 0;
        std::int16_t port = 1;
        std::string settings = DefaultSettings;
        void open() override { reads_ = 0; }
        std::int16_t readNumberRecord() override { return reads_++ == 0 ? language : port; }
        std::string readTextRecord() override { return settings; }
        void close() override {}
        void save(std::int16_t, std::int16_t, const std::string&) override;

      private:
        int reads_ = 0;
    };

    int MsgBox(const MessageBox& box) override;
    std::string ShowSave(CommonDialog& dialog) override;
    std::string ShowOpen(CommonDialog& dialog) override;

    void readConfiguration(ConfigStore& file);
    // After every event: moves the job along and decides whether it is over.
    void step();
    void receiveStep(const LinkState& s);
    void save();
    void finish(TransferResult result, std::string message = {});
    // A repeat question: Yes while retries are left.
    int repeat(const std::string& why);

    SerialPort& port_;
    TransferJob job_;
    std::function<std::int64_t()> nowMs_;
    ReadOnlyConfig config_;
    App app_;

    ConfigStore& configFile_;
    std::optional<TransferOutcome> outcome_;
    TransferOutcome result_; // filled in as the run goes
    // An end a box made known inside an event, taken at the step after it.
    std::optional<std::pair<TransferResult, std::string>> pending_;
    int retriesUsed_ = 0;
    bool started_ = false;    // the first poll has gone out
    bool stepping_ = false;   // inside step(): a click's own event does not step again
    bool clicked_ = false;    // the transfer's button has been clicked
    bool sent_ = false;       // the machine confirmed the program
    bool saving_ = false;     // inside the click on Save
    std::string savePath_;    // where the Save dialog is answered to save
    std::string saveFailure_; // why the save failed
    // The last moment anything moved on the link, and what it was.
    std::int64_t lastProgressMs_ = 0;
    std::array<int, 4> lastProgress_{};
};

} // namespace zorva
