#include "unattended/UnattendedTransfer.h"

#include "files/ReadFile.h"
#include "files/SafeWrite.h"
#include "files/SendFile.h"
#include "files/Utf8Path.h"
#include "link/Frames.h"
#include "port/PortNames.h"
#include "port/PortSettings.h"
#include "texts/Texts.h"
#include "unattended/BackupFolder.h"

namespace zorva {

namespace {
const std::string ProgramBytesText = std::to_string(frame::ProgramBytes);
} // namespace

int exitStatus(const TransferOutcome& outcome) {
    switch (outcome.result) {
    case TransferResult::Done:
    case TransferResult::Unchanged:
        return 0;
    case TransferResult::NoAnswer:
        return 2;
    case TransferResult::Refused:
        return 3;
    case TransferResult::FileError:
        return 4;
    case TransferResult::PortError:
        return 5;
    case TransferResult::Stopped:
        return 128 + outcome.signal;
    }
    return 1;
}

UnattendedTransfer::UnattendedTransfer(SerialPort& port, TimerDriver& driver,
                                       ConfigStore& configFile, TransferJob job,
                                       std::function<std::int64_t()> nowMs)
    : port_(port), job_(std::move(job)), nowMs_(std::move(nowMs)), configFile_(configFile),
      // Start-up is given the configuration, so the App never reads the file;
      // nothing here asks it to save one.
      app_(port, *this, configFile, driver) {
    app_.setListener(this);
    app_.afterEvent = [this](const LinkState& s) {
        step();
        if (afterEvent) afterEvent(s);
    };
}

std::string UnattendedTransfer::say(Say what, const std::vector<std::string>& args) const {
    return zorva::say(result_.language, what, args);
}

void UnattendedTransfer::start() {
    readConfiguration(configFile_);
    if (finished()) return;
    if (prepare) {
        try {
            prepare(job_);
        } catch (const Error& e) {
            finish(TransferResult::FileError, e.description());
            return;
        }
    }
    if (job_.command == TransferJob::Command::Send) {
        // Refused before the port opens, for the reason the window gives.
        result_.path = job_.sendFile;
        try {
            const auto path = pathFromUtf8(job_.sendFile);
            SendFile probe;
            probe.open(path, frame::ProgramBytes);
            result_.program = readFileStart(path, frame::ProgramBytes + 1);
            // The window sends a longer file's first bytes without a word;
            // here that takes the job's say-so, for the rest may matter.
            if (result_.program.size() > frame::ProgramBytes && !job_.truncate) {
                std::error_code ec;
                const auto size = std::filesystem::file_size(path, ec);
                finish(TransferResult::FileError,
                       say(Say::LongerThanAProgram,
                           {job_.sendFile, ec ? "> " + ProgramBytesText : std::to_string(size),
                            ProgramBytesText}));
                return;
            }
            result_.program.resize(frame::ProgramBytes);
            result_.comment = commentText(result_.program);
        } catch (const Error& e) {
            finish(TransferResult::FileError, e.description());
            return;
        }
    }
    if (!outputsWritable()) return;

    // Start-up as the window's; a port that cannot be opened ends the run
    // there (failed), before any other port is tried.
    app_.load(config_);
    if (finished()) return;
    if (!port_.PortOpen()) {
        finish(TransferResult::PortError, say(Say::PortNotOpened));
        return;
    }
    // Nobody waits 5 s for the first poll: it goes out now, and the keep-alive
    // timer keeps its own rhythm from start-up on.
    lastMoveMs_ = nowMs_();
    started_ = true;
    app_.onTimer(TimerId::Timer2);
}

bool UnattendedTransfer::outputsWritable() {
    const bool saving = job_.command == TransferJob::Command::Receive && !job_.keepReceived;
    if (saving && job_.outputFile.empty()) {
        // The backup folder is made on the first run.
        std::error_code ec;
        std::filesystem::create_directories(pathFromUtf8(job_.folder), ec);
        if (ec) {
            finish(TransferResult::FileError, say(Say::CannotMake, {job_.folder, ec.message()}));
            return false;
        }
    }
    // Found now, not after the whole transfer: a program sent and a log
    // that says nothing of it, or a receive of half a minute for nothing.
    try {
        if (saving)
            checkWritable(job_.outputFile.empty() ? pathFromUtf8(job_.folder) / ".zorva-check"
                                                  : pathFromUtf8(job_.outputFile));
        if (!job_.logFile.empty()) checkAppendable(pathFromUtf8(job_.logFile));
    } catch (const Error& e) {
        finish(TransferResult::FileError, e.description());
        return false;
    }
    return true;
}

void UnattendedTransfer::readConfiguration(ConfigStore& file) {
    result_.language = TransferDefaultLanguage;
    try {
        file.open();
        const std::int16_t language = languageOrCzech(file.readNumberRecord());
        config_.port = file.readNumberRecord();
        config_.settings = file.readTextRecord();
        file.close();
        config_.language = result_.language = language;
    } catch (const Error& e) {
        // No file is the usual case on a server: the window's defaults hold.
        if (e.number() != err::FileNotFound) {
            finish(TransferResult::FileError, std::string(ConfigFileName) + ": " + e.description());
            return;
        }
    }
    if (job_.port) config_.port = *job_.port;
    if (job_.settings) config_.settings = *job_.settings;
    // Settings the port would refuse, or a number no port has: start-up
    // would tell the window's operator and go on with another port or the
    // port's own settings.
    try {
        checkPortNumber(false, 1, config_.port);
        parseSettings(config_.settings);
    } catch (const Error& e) {
        finish(TransferResult::FileError, std::string(ConfigFileName) + ": " + e.description());
    }
}

void UnattendedTransfer::stop(int signal) {
    result_.signal = signal;
    const std::string why = say(Say::StoppedBySignal, {std::to_string(signal)});
    if (!outcome_) return finish(TransferResult::Stopped, why);
    // A signal that came as the run ended of itself still stops it, unless
    // the job was done: what it did stands.
    if (outcome_->result == TransferResult::Done || outcome_->result == TransferResult::Unchanged)
        return;
    outcome_->result = TransferResult::Stopped;
    outcome_->signal = signal;
    outcome_->message = why;
}

void UnattendedTransfer::finish(TransferResult result, std::string message) {
    if (outcome_) return;
    result_.result = result;
    result_.message = std::move(message);
    // Where the file is, whichever folder reads the log later.
    if (!result_.path.empty()) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(pathFromUtf8(result_.path), ec);
        if (!ec) result_.path = utf8(absolute.lexically_normal());
    }
    outcome_ = result_;
    // The window's close box: the send file closes and the port is released.
    app_.closeMainWindow();
    if (onFinished) onFinished();
}

void UnattendedTransfer::endAfterEvent(TransferResult result, std::string message) {
    // The first cause stands: what follows from it says less.
    if (!pending_) pending_.emplace(result, std::move(message));
}

void UnattendedTransfer::moved() {
    lastMoveMs_ = nowMs_();
}

void UnattendedTransfer::step() {
    if (!started_ || outcome_ || stepping_) return;
    stepping_ = true;
    if (pending_) {
        finish(pending_->first, pending_->second);
    } else {
        switch (job_.command) {
        case TransferJob::Command::Check:
            if (connected_) finish(TransferResult::Done);
            break;
        case TransferJob::Command::Receive:
            receiveStep();
            break;
        case TransferJob::Command::Send:
            if (confirmed_) {
                finish(TransferResult::Done);
            } else if (!clicked_ && buttonsUsable_ && connected_) {
                // The window opens with its buttons usable, before any answer;
                // a program goes only to a machine that has answered.
                clicked_ = true;
                app_.click(Command::cmbPCR74);
            }
            break;
        }
        if (!outcome_ && nowMs_() - lastMoveMs_ >= job_.timeoutMs) {
            finish(TransferResult::NoAnswer,
                   say(Say::NoAnswerWithin, {std::to_string(job_.timeoutMs / 1000)}));
        }
    }
    stepping_ = false;
}

void UnattendedTransfer::receiveStep() {
    if (!clicked_ && buttonsUsable_) {
        clicked_ = true;
        app_.click(Command::cmbR74PC);
        return;
    }
    if (!saveUsable_) return;
    result_.comment = commentText(result_.program);
    if (job_.keepReceived) return finish(TransferResult::Done);
    if (job_.outputFile.empty() && job_.ifChanged) {
        const auto newest = newestProgramFile(pathFromUtf8(job_.folder));
        try {
            if (newest && readFileStart(*newest, result_.program.size() + 1) == result_.program) {
                result_.path = utf8(*newest);
                finish(TransferResult::Unchanged);
                return;
            }
        } catch (const Error&) {
            // A newest file that cannot be read is no reason to keep no backup.
        }
    }
    save();
}

void UnattendedTransfer::save() {
    savePath_ = !job_.outputFile.empty()
                    ? job_.outputFile
                    : utf8(backupPath(pathFromUtf8(job_.folder), result_.comment, job_.stamp));
    result_.path = savePath_;
    app_.click(Command::cmbUlozit);
    if (pending_) {
        finish(pending_->first, pending_->second);
    } else if (saved_) {
        finish(TransferResult::Done);
    }
}

// ---------------------------------------------------------------- the outcomes

void UnattendedTransfer::connected() {
    moved();
    connected_ = true;
}

void UnattendedTransfer::disconnected() {
    connected_ = false;
}

void UnattendedTransfer::ready(Ready what) {
    (what == Ready::Transfer ? buttonsUsable_ : saveUsable_) = true;
}

void UnattendedTransfer::transferStarted(Direction) {
    moved();
    running_ = true;
    furthest_ = 0;
}

void UnattendedTransfer::progress(const Progress& p) {
    // Bytes that make no frame (bad ACKs, noise) are no answer, so that they
    // cannot hold the wait open. A data frame coming in is, whenever it comes
    // (a late one too, which the window then takes or refuses by its rules,
    // and a refusal uses a retry), up to the size its header announces; and
    // so is the program frame going out.
    const bool sending = p.direction == Direction::Send;
    const int done = sending ? (running_ ? p.done : 0) : p.frameDone;
    const int size = sending ? p.expected : p.frameSize;
    if (done < furthest_) furthest_ = 0; // a frame anew
    if (done > furthest_ && done <= size) {
        furthest_ = done;
        moved();
    }
    if (running_ && onProgress) onProgress(p);
}

void UnattendedTransfer::programReceived(const ReceivedProgram& program) {
    moved();
    running_ = false;
    if (program.checksumGood) result_.program = std::string(program.bytes);
}

// A backup takes the first free name at the moment it is written.
void UnattendedTransfer::programSaved(const std::string& path) {
    saved_ = true;
    result_.path = path;
}

void UnattendedTransfer::programConfirmed() {
    moved();
    running_ = false;
    confirmed_ = true;
}

void UnattendedTransfer::failed(const Failure& f) {
    switch (f.reason) {
    case FailReason::PortLost:
        if (f.step == FailedStep::Open) {
            // Ended now, inside start-up: no other port is tried in its place.
            finish(TransferResult::PortError, say(Say::PortCannotOpen, {f.detail}));
        } else {
            endAfterEvent(
                TransferResult::PortError,
                say(Say::PortLost, {f.detail.empty() ? say(Say::DeviceWentAway) : f.detail}));
        }
        break;
    case FailReason::FileError:
        endAfterEvent(TransferResult::FileError, f.detail);
        break;
    case FailReason::Refused:
        endAfterEvent(TransferResult::Refused,
                      say(Say::RefusedAfter, {std::to_string(retriesUsed_)}));
        break;
    case FailReason::NoAnswer:
    case FailReason::Checksum:
        // These come as questions.
        break;
    }
}

std::optional<bool> UnattendedTransfer::question(const Question& q) {
    moved();
    running_ = false;
    if (retriesUsed_ < job_.retries) {
        ++retriesUsed_;
        return true;
    }
    const Say why = q.reason == FailReason::Refused    ? Say::RefusedAfter
                    : q.reason == FailReason::NoAnswer ? Say::NotConfirmedAfter
                                                       : Say::CorruptAfter;
    endAfterEvent(TransferResult::Refused, say(why, {std::to_string(retriesUsed_)}));
    return false;
}

// ---------------------------------------------------------------- the dialogs

int UnattendedTransfer::MsgBox(const MessageBox&) {
    // What a box says comes as an outcome too; a box here only waits for its OK.
    return vbOK;
}

std::string UnattendedTransfer::ShowSave(CommonDialog& dialog) {
    dialog.FileName = savePath_;
    dialog.KeepExisting = job_.outputFile.empty();
    return savePath_;
}

std::string UnattendedTransfer::ShowOpen(CommonDialog& dialog) {
    dialog.FileName = job_.sendFile;
    return job_.sendFile;
}

} // namespace zorva
