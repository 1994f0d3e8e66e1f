/*
 * Runs the window's App with no operator, acting as its dialogs, link outcomes and configuration
 * store. Outcomes raised inside an App event are only noted in job_ and two flags; afterEvent then
 * calls step(), which clicks a transfer button, ends the job with a pending or finished result, or
 * times it out. receive() and send() create the job and the listener hears its end; a received
 * program keeps the job busy until step() clicks Save. OwnPort pins every port number to this
 * machine's own and retries a failed open at the next write.
 */
#include "machine/Machine.h"

#include "files/SafeWrite.h"
#include "files/Utf8Path.h"
#include "texts/Catalogue.h"

namespace zorva {

const char* resultName(MachineResult result) {
    switch (result) {
    case MachineResult::Done:
        return "done";
    case MachineResult::NoAnswer:
        return "no answer";
    case MachineResult::Refused:
        return "refused";
    case MachineResult::FileError:
        return "file error";
    case MachineResult::PortError:
        return "port error";
    case MachineResult::Stopped:
        return "stopped";
    }
    // Reached only for a value outside the enum; it yields an empty name.
    return "";
}

// app_ is declared after port_, sendFile_ and nowMs_, so those are built before the App takes
// them; this serves as both its Dialogs and its LinkOutcomes.
Machine::Machine(std::string name, std::unique_ptr<MachineParts> parts, const Configuration& config,
                 std::filesystem::path sendFile, Listener& listener,
                 std::function<std::int64_t()> nowMs)
    : name_(std::move(name)), parts_(std::move(parts)), config_(config),
      port_(parts_->port(), config.port), sendFile_(std::move(sendFile)), listener_(listener),
      nowMs_(std::move(nowMs)), app_(port_, *this, *this, parts_->timers()) {
    app_.setListener(this);
    app_.afterEvent = [this](const LinkState& s) {
        parts_->afterEvent(s);
        step();
    };
    parts_->onTick([this](TimerId id) { app_.onTimer(id); });
}

Machine::~Machine() {
    // Ticks are cut off first, so none reaches app_ while the window closes or after it is gone.
    parts_->onTick(nullptr);
    // The window's close box: the send file closes and the port is released.
    app_.closeMainWindow();
}

void Machine::OwnPort::setCommPort(std::int16_t) {
    // The requested number is ignored: any number the window tries, including a fallback, opens
    // this machine's port.
    inner_.setCommPort(number_);
}

void Machine::OwnPort::setPortOpen(bool open) {
    reopen_ = false;
    try {
        inner_.setPortOpen(open);
    } catch (const Error&) {
        // Only a failed open leaves reopen_ set; a failed close clears it, so Output never reopens
        // a port that was being closed.
        reopen_ = open;
        throw;
    }
}

void Machine::OwnPort::Output(std::span<const std::uint8_t> bytes) {
    // If this open throws, reopen_ stays true and the error goes to the caller, so every later
    // write tries again until the device is back.
    if (reopen_ && !inner_.PortOpen()) {
        // Still not there: the write fails saying why.
        inner_.setPortOpen(true);
        reopen_ = false;
    }
    inner_.Output(bytes);
}

void Machine::start() {
    app_.load(config_);
}

bool Machine::receive() {
    if (job_) return false;
    // The job must exist before the click, because transferStarted, raised inside the click,
    // ignores events that have no job.
    job_.emplace(Direction::Receive);
    moved();
    // Taken at once where the window would take it; else at the next tick
    // that makes the button usable.
    click(Command::cmbR74PC);
    return true;
}

bool Machine::send(std::string_view program) {
    if (job_) return false;
    // The file is written before the job is created, so a write that throws leaves the machine
    // idle.
    writeFileAtomically(sendFile_, program);
    job_.emplace(Direction::Send);
    job_->program = std::string(program);
    moved();
    click(Command::cmbPCR74);
    return true;
}

const std::string& Machine::linkText() const {
    return app_.texts().text(connected_ ? txt::InConnection : txt::NoConnection);
}

std::optional<Direction> Machine::transfer() const {
    if (!job_ || job_->ended) return std::nullopt;
    return job_->direction;
}

std::optional<Progress> Machine::progress() const {
    if (!job_ || job_->ended) return std::nullopt;
    return job_->progress;
}

void Machine::click(Command command) {
    // step() runs inside app_.click through afterEvent. stepping_ makes it return early there, and
    // only the outermost click clears the flag.
    const bool outer = !stepping_;
    stepping_ = true;
    app_.click(command);
    if (outer) stepping_ = false;
}

void Machine::moved() {
    if (job_) job_->lastMoveMs = nowMs_();
}

void Machine::setLink(bool connected, std::string portError) {
    if (connected == connected_ && portError == portError_) return;
    connected_ = connected;
    portError_ = std::move(portError);
    listener_.linkChanged(*this);
}

void Machine::end(MachineResult result, std::string message) {
    Job& job = *job_;
    job.ended = true;
    // The program moves into Ended. The job is kept when a program was received, so busy() stays
    // true until step() has clicked Save.
    Ended ended{job.direction, result, std::move(message), std::move(job.program)};
    // A program received waits in the App until its Save button lets it go;
    // till then the machine is still busy.
    if (!job.received) job_.reset();
    listener_.transferEnded(*this, ended);
}

void Machine::endAfterEvent(MachineResult result, std::string message) {
    // The first cause stands: what follows from it says less.
    if (job_ && !job_->ended && !job_->pending) job_->pending.emplace(result, std::move(message));
}

void Machine::step() {
    const bool ready = readyTold_;
    const bool saveShown = saveTold_;
    // Both flags describe just the event that ended, so they are read and cleared before anything
    // else, even when step() returns early.
    readyTold_ = saveTold_ = false;
    if (stepping_ || !job_) return;
    stepping_ = true;
    Job& job = *job_;
    if (job.ended) {
        // The program is taken: its Save button lets it go, and the link
        // goes back to polling.
        if (saveShown) {
            app_.click(Command::cmbUlozit);
            job_.reset();
        }
    } else if (job.pending) {
        auto [result, message] = std::move(*job.pending);
        end(result, std::move(message));
    } else if (job.received) {
        end(MachineResult::Done, {});
    } else if (!job.started && ready) {
        app_.click(job.direction == Direction::Receive ? Command::cmbR74PC : Command::cmbPCR74);
    } else if (nowMs_() - job.lastMoveMs >= TimeoutMs) {
        end(MachineResult::NoAnswer, "no answer within " + std::to_string(TimeoutMs / 1000) + " s");
    }
    stepping_ = false;
}

// ---------------------------------------------------------------- the outcomes

void Machine::connected() {
    moved();
    setLink(true, {});
}

void Machine::disconnected() {
    setLink(false, portError_);
}

void Machine::ready(Ready what) {
    (what == Ready::Transfer ? readyTold_ : saveTold_) = true;
}

void Machine::transferStarted(Direction direction) {
    if (!job_ || job_->ended || job_->direction != direction) return;
    moved();
    job_->started = true;
    listener_.transferStarted(*this, direction);
}

void Machine::progress(const Progress& p) {
    if (!job_ || job_->ended || !job_->started || p.direction != job_->direction) return;
    // Any move on the link is an answer; a count that stands is none.
    if (job_->progress && job_->progress->done == p.done) return;
    moved();
    job_->progress = p;
    listener_.transferProgress(*this, p);
}

void Machine::programReceived(const ReceivedProgram& program) {
    if (!job_ || job_->ended || job_->direction != Direction::Receive) return;
    moved();
    // A bad checksum still counts as a move, but the job goes on to the repeat question rather
    // than taking the program.
    if (!program.checksumGood) return; // the repeat question follows
    job_->program = std::string(program.bytes);
    job_->received = true;
}

void Machine::programConfirmed() {
    moved();
    if (job_ && !job_->ended && job_->direction == Direction::Send)
        endAfterEvent(MachineResult::Done, {});
}

void Machine::failed(const Failure& f) {
    if (f.reason == FailReason::PortLost) {
        // An empty detail gets a stock reason. Either way the link is marked down and the job ends
        // with PortError.
        const std::string why =
            f.detail.empty() ? "the port was lost: its device went away" : f.detail;
        setLink(false, why);
        endAfterEvent(MachineResult::PortError, why);
        return;
    }
    switch (f.reason) {
    case FailReason::FileError:
        // The Save that lets a program taken go is declined on purpose.
        if (f.step != FailedStep::Save) endAfterEvent(MachineResult::FileError, f.detail);
        break;
    case FailReason::Refused:
        endAfterEvent(MachineResult::Refused, "the machine refused the program (NAK)");
        break;
    default: // NoAnswer and Checksum come as questions
        break;
    }
}

std::optional<bool> Machine::question(const Question& q) {
    moved();
    if (!job_ || job_->ended) return false;
    // Yes is given while retries is below Retries. With Retries 2, the third question ends the job
    // as Refused with "... after 2 repeats", whatever its reason.
    if (job_->retries < Retries) {
        ++job_->retries;
        return true;
    }
    const std::string after = " after " + std::to_string(job_->retries) + " repeats";
    endAfterEvent(MachineResult::Refused, q.reason == FailReason::Refused ? "refused (NAK)" + after
                                          : q.reason == FailReason::NoAnswer
                                              ? "not confirmed" + after
                                              : "received corrupt" + after);
    return false;
}

// ---------------------------------------------------------------- no operator

int Machine::MsgBox(const MessageBox& box) {
    // What a box says comes as an outcome too; a box here only waits for its answer.
    return box.buttons == MessageBox::Buttons::YesNo ? vbNo : vbOK;
}

std::string Machine::ShowSave(CommonDialog&) {
    // Throwing DialogCancel declines the Save that step() clicks, since the program was already
    // handed over in Ended.
    throw Error(err::DialogCancel, src::Dialog, "the program went to the vault");
}

std::string Machine::ShowOpen(CommonDialog& dialog) {
    // The App opens the file that send() wrote.
    dialog.FileName = utf8(sendFile_);
    return dialog.FileName;
}

void Machine::open() {
    // No configuration file is opened; the settings come from config_ in start().
    throw Error(err::FileNotFound, src::Program, "File not found");
}

} // namespace zorva
