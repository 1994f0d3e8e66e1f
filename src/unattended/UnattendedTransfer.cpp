#include "unattended/UnattendedTransfer.h"

#include <algorithm>

#include "files/ReadFile.h"
#include "files/SendFile.h"
#include "files/Utf8Path.h"
#include "link/Frames.h"
#include "texts/Cp1250.h"
#include "unattended/BackupFolder.h"

namespace zorva {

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

namespace {

// A box's text on one line: its carriage returns become blanks.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    text.erase(
        std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
        text.end());
    return text;
}

// The comment field as words: the blanks and zero bytes that fill it out go.
std::string commentOf(std::string_view program) {
    std::string comment = cp1250::decode(program.substr(0, frame::CommentBytes));
    comment.erase(comment.find_last_not_of(std::string(" \0", 2)) + 1);
    return comment;
}

bool usable(const Control& c) {
    return c.visible && c.enabled;
}

} // namespace

void UnattendedTransfer::ReadOnlyConfig::save(std::int16_t, std::int16_t, const std::string&) {
    throw Error(err::PathFileAccess, src::Program,
                std::string(ConfigFileName) + " is only read by an unattended transfer");
}

UnattendedTransfer::UnattendedTransfer(SerialPort& port, TimerDriver& driver,
                                       ConfigStore& configFile, TransferJob job,
                                       std::function<std::int64_t()> nowMs)
    : port_(port), job_(std::move(job)), nowMs_(std::move(nowMs)),
      app_(port, *this, config_, driver), configFile_(configFile) {
    app_.afterEvent = [this](const LinkState& s) {
        step();
        if (afterEvent) afterEvent(s);
    };
}

void UnattendedTransfer::start() {
    if (job_.command == TransferJob::Command::Send) {
        // Refused before the port opens, for the reason the window gives.
        result_.path = job_.sendFile;
        try {
            SendFile probe;
            probe.open(pathFromUtf8(job_.sendFile), frame::ProgramBytes);
            result_.program = readFileStart(pathFromUtf8(job_.sendFile), frame::ProgramBytes);
            result_.comment = commentOf(result_.program);
        } catch (const Error& e) {
            finish(TransferResult::FileError, e.description());
            return;
        }
    }
    if (job_.command == TransferJob::Command::Receive && job_.outputFile.empty()) {
        // The backup folder is made on the first run; one that cannot be
        // made fails the run before the port opens.
        std::error_code ec;
        std::filesystem::create_directories(pathFromUtf8(job_.folder), ec);
        if (ec) {
            finish(TransferResult::FileError, "cannot make " + job_.folder + ": " + ec.message());
            return;
        }
    }
    readConfiguration(configFile_);
    if (finished()) return;

    // Start-up as the window's; a box it shows can only be the port that
    // cannot be opened, which ends the run there (MsgBox).
    app_.load();
    if (finished()) return;
    if (!port_.PortOpen()) {
        finish(TransferResult::PortError, "the port could not be opened");
        return;
    }
    // Nobody waits 5 s for the first poll: it goes out now, and the keep-alive
    // timer keeps its own rhythm from start-up on.
    lastProgressMs_ = nowMs_();
    started_ = true;
    app_.onTimer(TimerId::Timer2);
}

void UnattendedTransfer::readConfiguration(ConfigStore& file) {
    try {
        file.open();
        config_.language = file.readNumberRecord();
        config_.port = file.readNumberRecord();
        config_.settings = file.readTextRecord();
        file.close();
    } catch (const Error& e) {
        // No file is the usual case on a server: the window's defaults hold.
        if (e.number() != err::FileNotFound) {
            finish(TransferResult::FileError, std::string(ConfigFileName) + ": " + e.description());
            return;
        }
    }
    if (job_.port) config_.port = *job_.port;
    if (job_.settings) config_.settings = *job_.settings;
}

void UnattendedTransfer::stop(int signal) {
    result_.signal = signal;
    finish(TransferResult::Stopped, "stopped by signal " + std::to_string(signal));
}

void UnattendedTransfer::finish(TransferResult result, std::string message) {
    if (outcome_) return;
    result_.result = result;
    result_.message = std::move(message);
    outcome_ = result_;
    // The window's close box: the send file closes and the port is released.
    app_.closeMainWindow();
    if (onFinished) onFinished();
}

void UnattendedTransfer::step() {
    if (!started_ || outcome_ || stepping_) return;
    stepping_ = true;
    const LinkState& s = app_.link().state();
    if (!port_.PortOpen()) {
        finish(TransferResult::PortError, "the port was lost: its device went away");
    } else if (pending_) {
        finish(pending_->first, pending_->second);
    } else {
        // Any move on the link is an answer; none for the timeout is none at all.
        const std::array<int, 4> progress{s.StavPr, s.StavVy, s.BufPocet, s.Pozice};
        const std::int64_t now = nowMs_();
        if (progress != lastProgress_) {
            lastProgress_ = progress;
            lastProgressMs_ = now;
        }
        const Form1& f = app_.form1();
        switch (job_.command) {
        case TransferJob::Command::Check:
            if (s.StavPr == 1) finish(TransferResult::Done);
            break;
        case TransferJob::Command::Receive:
            receiveStep(s);
            break;
        case TransferJob::Command::Send:
            if (sent_) {
                finish(TransferResult::Done);
            } else if (!clicked_ && usable(f.cmbPCR74)) {
                clicked_ = true;
                app_.click(Command::cmbPCR74);
            }
            break;
        }
        if (!outcome_ && now - lastProgressMs_ >= job_.timeoutMs) {
            finish(TransferResult::NoAnswer, "no answer from the machine within " +
                                                 std::to_string(job_.timeoutMs / 1000) + " s");
        }
    }
    stepping_ = false;
}

void UnattendedTransfer::receiveStep(const LinkState& s) {
    const Form1& f = app_.form1();
    if (!clicked_ && usable(f.cmbR74PC)) {
        clicked_ = true;
        app_.click(Command::cmbR74PC);
        return;
    }
    if (s.StavPr != 8 || !usable(f.cmbUlozit)) return;
    result_.program = std::string(receivedProgram(s));
    result_.comment = commentOf(result_.program);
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
    saving_ = true;
    app_.click(Command::cmbUlozit);
    saving_ = false;
    // A backup takes the first free name at the moment it is written.
    result_.path = app_.files().commonDialog().FileName;
    if (!saveFailure_.empty()) {
        finish(TransferResult::FileError, saveFailure_);
    } else if (app_.link().state().StavPr == 0) {
        finish(TransferResult::Done);
    }
}

int UnattendedTransfer::MsgBox(const MessageBox& box) {
    if (!app_.loaded()) {
        // Ending inside a start-up box stops start-up there: no other port is
        // tried in place of the one asked for.
        finish(TransferResult::PortError, "the port cannot be opened: " + oneLine(box.text));
        return vbOK;
    }
    const LinkState& s = app_.link().state();
    if (box.buttons == MessageBox::Buttons::YesNo) {
        if (s.StavVy == 7) return repeat("the machine refused the program (NAK)");
        if (s.StavVy == 8) return repeat("the machine did not confirm the program");
        return repeat("the program received was incomplete or corrupt");
    }
    if (saving_) {
        // "File not saved!" in the window's language, then why: the why is enough.
        if (box.icon == MessageBox::Icon::Warning)
            saveFailure_ = oneLine(box.text.substr(box.text.find('\r') + 1));
    } else if (box.icon == MessageBox::Icon::Warning) {
        const bool port =
            !port_.PortOpen() || box.text.starts_with(app_.texts().text(txt::WrongComNumber));
        pending_.emplace(port ? TransferResult::PortError : TransferResult::FileError,
                         oneLine(box.text));
    } else if (s.StavVy == 6) {
        sent_ = true; // "Data successfully transfered."
    }
    return vbOK;
}

int UnattendedTransfer::repeat(const std::string& why) {
    if (retriesUsed_ < job_.retries) {
        ++retriesUsed_;
        return vbYes;
    }
    pending_.emplace(TransferResult::Refused,
                     why + " after " + std::to_string(retriesUsed_) + " retries");
    return vbNo;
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
