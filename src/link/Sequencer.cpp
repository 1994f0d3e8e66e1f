// The sequencer tick: every 500 ms it brings the diagnostics and the controls
// in line with both transfers and moves each of them one step along.

#include "link/Frames.h"
#include "link/Link.h"
#include "texts/Cp1250.h"

namespace zorva {

void Link::Smycka() {
    try {
        state_.updateDiagnosticCopies();
        showStates(form_);
        // Each action is chosen once: a state it sets takes effect next tick.
        receiverAction(state_.StavPr);
        transmitterAction(state_.StavVy);
    } catch (const Error& e) {
        tickFailed(e);
    }
}

void Link::showStates(Form1& f) const {
    f.lblStav_Pr.caption = std::to_string(state_.StavPr);
    f.lblStav_Vy.caption = std::to_string(state_.StavVy);
    f.lblStav_PrOld.caption = std::to_string(state_.StavPrOld);
    f.lblStav_VyOld.caption = std::to_string(state_.StavVyOld);
    // Label2 follows the progress bar as it was when the tick began.
    f.Label2.visible = f.ProgressBar.visible;

    if (state_.StavVy != 0) {
        f.cmbR74PC.visible = false;
        f.cmbPCR74.enabled = false;
    } else {
        f.cmbR74PC.visible = true;
        f.cmbPCR74.enabled = state_.StavPr != 0;
    }
}

void Link::showNoTransfer(Form1& f) const {
    if (state_.StavPr == 0) {
        if (state_.StavVy == 0) f.ProgressBar.visible = false;
        f.cmbUlozit.visible = false;
        f.cmbPCR74.visible = true;
        f.cmbR74PC.enabled = false;
        f.lblKomen.visible = false;
        f.lblKoment.visible = false;
    } else {
        f.cmbUlozit.visible = false;
        f.cmbPCR74.visible = true;
        f.cmbR74PC.enabled = true;
        f.lblKoment.visible = false;
    }
}

void Link::receiverAction(int stavPr) {
    Form1& f = form_;
    switch (stavPr) {
    case 0:
        showNoTransfer(f);
        break;
    case 1:
        showNoTransfer(f);
        if (state_.Pozadavek == frame::Request) {
            f.cmbPCR74.visible = false;
            f.cmbR74PC.enabled = false;
            PosliZadost();
            state_.Pozadavek = 0;
            state_.StavPr = 2;
        }
        break;
    case 2:
        f.ProgressBar.visible = true;
        f.cmbUlozit.visible = false;
        f.cmbPCR74.visible = false;
        f.cmbR74PC.enabled = false;
        f.lblKoment.visible = false;
        operator_.status("  R74 -> PC ");
        state_.StavPr = 3;
        break;
    case 3:
        state_.StavPr = 5;
        break;
    case 5:
        f.ProgressBar.visible = true;
        f.cmbUlozit.visible = false;
        f.cmbPCR74.visible = false;
        f.cmbR74PC.enabled = false;
        showComment();
        break;
    case 6:
        f.ProgressBar.visible = false;
        f.cmbUlozit.visible = false;
        state_.StavPr = 10;
        break;
    case 7:
        f.ProgressBar.visible = true;
        f.cmbUlozit.visible = false;
        // A frame that came in whole between two ticks was never seen in 5:
        // its comment is shown from here, not left at the label's old text.
        showComment();
        state_.StavPr = PR_KSUM(state_) ? 8 : 10;
        break;
    case 8:
        f.ProgressBar.visible = false;
        f.cmbUlozit.caption = text(txt::Save);
        f.cmbUlozit.visible = true;
        f.lblKomen.visible = true;
        break;
    case 9:
        f.ProgressBar.visible = false;
        f.cmbUlozit.visible = false;
        state_.Pozadavek = frame::Request;
        if (state_.BufPocet == 0) {
            state_.StavPr = 0;
        } else {
            state_.SmazBuf();
        }
        break;
    case 10: {
        state_.SmazBuf();
        const int answer = operator_.box(text(txt::WrongTransmitRepeat), text(txt::Notice),
                                         MessageBox::Buttons::YesNo, MessageBox::Icon::None);
        state_.StavPr = answer == vbYes ? 9 : 0;
        break;
    }
    default: // 4 never occurs
        break;
    }
}

void Link::transmitterAction(int stavVy) {
    switch (stavVy) {
    case 1:
        files_.chooseSendFile(frame::ProgramBytes);
        state_.StavVy = 2;
        state_.KSuma = 0;
        form_.ProgressBar.visible = true;
        timers_.setEnabled(TimerId::tmrSend, true);
        break;
    case 4:
        timers_.setEnabled(TimerId::tmrPotvrzeni, true);
        break;
    case 6:
        files_.closeAll();
        form_.ProgressBar.visible = false;
        operator_.box(text(txt::DataTransferred), AppTitle, MessageBox::Buttons::Ok,
                      MessageBox::Icon::None);
        state_.StavVy = 0;
        timers_.setEnabled(TimerId::tmrSend, false);
        break;
    case 7:
    case 8: {
        files_.closeAll();
        const int answer = operator_.box(
            text(stavVy == 7 ? txt::ReceivedNak : txt::TimeError) + text(txt::WrongTransmitRepeat),
            text(txt::Notice), MessageBox::Buttons::YesNo, MessageBox::Icon::Question);
        state_.StavVy = answer == vbYes ? 1 : 0;
        break;
    }
    default: // 0, 2, 3 and 5: others do the work
        break;
    }
}

// The comment heading and the comment: whatever has arrived at the comment's
// 16 places so far.
void Link::showComment() {
    Form1& f = form_;
    f.lblKomen.caption = text(txt::CommentHeading);
    const auto* b = reinterpret_cast<const char*>(state_.BufPrijem.data());
    Komentar = cp1250::decode(std::string_view(b + frame::CommentOffset, frame::CommentBytes));
    f.lblKoment.visible = true;
    f.lblKomen.visible = true;
    f.lblKoment.caption = Komentar;
}

// Whatever failed, the operator gets one warning and both transfers stop.
void Link::tickFailed(const Error& e) {
    operator_.warnNotSaved(e);
    state_.StavVy = 0;
    state_.StavPr = 0;
    files_.closeAll(); // so that the next download can open a file again
}

namespace {
// A button acts only while the operator can see and use it.
bool usable(const Control& c) {
    return c.visible && c.enabled;
}
} // namespace

void Link::clickR74PC() {
    if (usable(form_.cmbR74PC)) state_.Pozadavek = frame::Request;
}

void Link::clickPCR74() {
    if (usable(form_.cmbPCR74)) state_.StavVy = 1;
}

void Link::clickSave() {
    // Only a verified program waits to be saved. The button stays up to a
    // tick after a save; a second click then must not write the emptied
    // buffer over the file just saved.
    if (!usable(form_.cmbUlozit) || state_.StavPr != 8) return;
    // A failed save keeps the program, so that it can be saved elsewhere; a
    // cancelled one discards it, as the operator chose.
    if (files_.UlozSoubor(receivedProgram(state_)) != ProgramFiles::SaveResult::Failed) {
        state_.SmazBuf();
        state_.StavPr = 0;
    }
}

} // namespace zorva
