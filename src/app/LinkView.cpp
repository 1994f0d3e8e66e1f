// The link's events as the window shows them: the controls the sequencer tick
// sets for each state, the status texts and the boxes. Each outcome is then
// passed on to the listener.

#include "app/App.h"

namespace zorva {

// ---------------------------------------------------------------- outcomes

void App::connected() {
    status(text(txt::InConnection));
    tell([](LinkOutcomes& l) { l.connected(); });
}

void App::disconnected() {
    status(text(txt::NoConnection));
    tell([](LinkOutcomes& l) { l.disconnected(); });
}

void App::ready(Ready what) {
    tell([what](LinkOutcomes& l) { l.ready(what); });
}

void App::transferStarted(Direction direction) {
    if (direction == Direction::Receive) {
        // The request goes out at this tick: no second transfer now.
        form1_.cmbPCR74.visible = false;
        form1_.cmbR74PC.enabled = false;
    } else {
        form1_.ProgressBar.visible = true;
    }
    tell([direction](LinkOutcomes& l) { l.transferStarted(direction); });
}

void App::progress(const Progress& p) {
    form1_.Label2.caption = std::to_string(p.done);
    form1_.ProgressBar.value = p.done;
    if (p.direction == Direction::Send) status("  PC -> R74 ");
    tell([&p](LinkOutcomes& l) { l.progress(p); });
}

void App::frameBegun(const Progress& p) {
    form1_.ProgressBar.value = p.done;
    tell([&p](LinkOutcomes& l) { l.progress(p); });
}

void App::programReceived(const ReceivedProgram& program) {
    tell([&program](LinkOutcomes& l) { l.programReceived(program); });
}

void App::programSaved(const std::string& path) {
    tell([&path](LinkOutcomes& l) { l.programSaved(path); });
}

void App::programConfirmed() {
    form1_.ProgressBar.visible = false;
    box(text(txt::DataTransferred), AppTitle, MessageBox::Buttons::Ok, MessageBox::Icon::None);
    tell([](LinkOutcomes& l) { l.programConfirmed(); });
}

void App::failed(const Failure& f) {
    switch (f.step) {
    case FailedStep::Poll:
        box(text(txt::WrongComNumber) + "\r" + f.detail, text(txt::Notice), MessageBox::Buttons::Ok,
            MessageBox::Icon::Warning);
        break;
    case FailedStep::Request:
    case FailedStep::Choice:
        // A failed tick: the same warning, whatever failed.
        notSavedBox(f.detail);
        break;
    case FailedStep::Sending:
        box(f.detail, text(txt::Error), MessageBox::Buttons::Ok, MessageBox::Icon::Warning);
        break;
    case FailedStep::Open:   // told by portNotOpened
    case FailedStep::Answer: // its notice said it
    case FailedStep::Save:   // the save said it
    case FailedStep::Line:   // the next write says it
        break;
    }
    tell([&f](LinkOutcomes& l) { l.failed(f); });
}

std::optional<bool> App::question(const Question& q) {
    if (listener_) {
        if (const std::optional<bool> answer = listener_->question(q)) return answer;
    }
    if (q.direction == Direction::Receive) {
        return box(text(txt::WrongTransmitRepeat), text(txt::Notice), MessageBox::Buttons::YesNo,
                   MessageBox::Icon::None) == vbYes;
    }
    const int why = q.reason == FailReason::Refused ? txt::ReceivedNak : txt::TimeError;
    return box(text(why) + text(txt::WrongTransmitRepeat), text(txt::Notice),
               MessageBox::Buttons::YesNo, MessageBox::Icon::Question) == vbYes;
}

// ---------------------------------------------------------------- the window's own

void App::notice(Notice n) {
    switch (n) {
    case Notice::ReceiveOverflow:
        status("  Receive buffer overflow. ");
        break;
    case Notice::WrongFirstCharacter:
        status(text(txt::WrongFirstCharacter));
        break;
    case Notice::WrongLength:
        box(text(txt::WrongLength), AppTitle, MessageBox::Buttons::Ok, MessageBox::Icon::None);
        break;
    case Notice::BadAckChecksum:
        box(fixedtxt::BadChecksum, AppTitle, MessageBox::Buttons::Ok, MessageBox::Icon::None);
        break;
    case Notice::Nak:
        status(text(txt::ReceivedNak));
        break;
    case Notice::NakBeforeFrame:
        status(text(txt::ReceivedNak));
        form1_.ProgressBar.visible = false;
        break;
    case Notice::WrongMessageCode:
        status(text(txt::WrongMessageCode));
        break;
    case Notice::WrongByteCount:
        status(text(txt::WrongTransmitRepeat));
        break;
    case Notice::TimeError:
        status(text(txt::TimeError));
        break;
    case Notice::DownloadLetGo:
        // Back to idle on screen too: no bar, no "sending" in the status bar.
        form1_.ProgressBar.visible = false;
        status("");
        break;
    }
}

void App::frameAnnounced(int length) {
    status(text(txt::UploadLength) + std::to_string(length));
}

// The diagnostics and the buttons as the states say, at every tick.
void App::tick() {
    const LinkState& s = link_.state();
    Form1& f = form1_;
    f.lblStav_Pr.caption = std::to_string(s.StavPr);
    f.lblStav_Vy.caption = std::to_string(s.StavVy);
    f.lblStav_PrOld.caption = std::to_string(s.StavPrOld);
    f.lblStav_VyOld.caption = std::to_string(s.StavVyOld);
    // Label2 follows the progress bar as it was when the tick began.
    f.Label2.visible = f.ProgressBar.visible;

    if (s.StavVy != transmitter::Idle) {
        f.cmbR74PC.visible = false;
        f.cmbPCR74.enabled = false;
    } else {
        f.cmbR74PC.visible = true;
        f.cmbPCR74.enabled = s.StavPr != receiver::Idle;
    }
}

// The controls of each receiver state, in the order the tick sets them.
void App::receiverStep(std::uint8_t stavPr) {
    Form1& f = form1_;
    switch (stavPr) {
    case receiver::Idle:
        if (link_.state().StavVy == transmitter::Idle) f.ProgressBar.visible = false;
        f.cmbUlozit.visible = false;
        f.cmbPCR74.visible = true;
        f.cmbR74PC.enabled = false;
        f.lblKomen.visible = false;
        f.lblKoment.visible = false;
        break;
    case receiver::Connected:
        f.cmbUlozit.visible = false;
        f.cmbPCR74.visible = true;
        f.cmbR74PC.enabled = true;
        f.lblKoment.visible = false;
        break;
    case receiver::RequestSent:
        f.ProgressBar.visible = true;
        f.cmbUlozit.visible = false;
        f.cmbPCR74.visible = false;
        f.cmbR74PC.enabled = false;
        f.lblKoment.visible = false;
        status("  R74 -> PC ");
        break;
    case receiver::Receiving:
        f.ProgressBar.visible = true;
        f.cmbUlozit.visible = false;
        f.cmbPCR74.visible = false;
        f.cmbR74PC.enabled = false;
        showComment();
        break;
    case receiver::WrongCount:
    case receiver::Repeating:
        f.ProgressBar.visible = false;
        f.cmbUlozit.visible = false;
        break;
    case receiver::Complete:
        f.ProgressBar.visible = true;
        f.cmbUlozit.visible = false;
        showComment();
        break;
    case receiver::Received:
        f.ProgressBar.visible = false;
        f.cmbUlozit.caption = text(txt::Save);
        f.cmbUlozit.visible = true;
        f.lblKomen.visible = true;
        break;
    default: // 3 and 10 show nothing of their own; 4 never occurs
        break;
    }
}

void App::showComment() {
    Form1& f = form1_;
    f.lblKomen.caption = text(txt::CommentHeading);
    f.lblKoment.visible = true;
    f.lblKomen.visible = true;
    f.lblKoment.caption = link_.komentar();
}

} // namespace zorva
