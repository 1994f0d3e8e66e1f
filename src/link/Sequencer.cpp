// The sequencer tick: every 500 ms it brings the diagnostics and the controls
// in line with both transfers and moves each of them one step along.

#include "link/Frames.h"
#include "texts/Cp1250.h"
#include "ui/Program.h"

namespace zorva {

void Program::Smycka() {
    try {
        link_.updateDiagnosticCopies();
        form1_.lblStav_Pr.caption = std::to_string(link_.StavPr);
        form1_.lblStav_Vy.caption = std::to_string(link_.StavVy);
        form1_.lblStav_PrOld.caption = std::to_string(link_.StavPrOld);
        form1_.lblStav_VyOld.caption = std::to_string(link_.StavVyOld);
        // Label2 follows the progress bar as it was when the tick began.
        form1_.Label2.visible = form1_.ProgressBar.visible;

        if (link_.StavVy != 0) {
            form1_.cmbR74PC.visible = false;
            form1_.cmbPCR74.enabled = false;
        } else {
            form1_.cmbR74PC.visible = true;
            form1_.cmbPCR74.enabled = link_.StavPr != 0;
        }

        // Each action is chosen once: a state it sets takes effect next tick.
        receiverAction(link_.StavPr);
        transmitterAction(link_.StavVy);
    } catch (const Error& e) {
        tickFailed(e);
    }
}

void Program::receiverAction(int stavPr) {
    Form1& f = form1_;
    switch (stavPr) {
    case 0:
        if (link_.StavVy == 0) f.ProgressBar.visible = false;
        f.cmbUlozit.visible = false;
        f.cmbPCR74.visible = true;
        f.cmbR74PC.enabled = false;
        f.lblKomen.visible = false;
        f.lblKoment.visible = false;
        break;
    case 1:
        f.cmbUlozit.visible = false;
        f.cmbPCR74.visible = true;
        f.cmbR74PC.enabled = true;
        f.lblKoment.visible = false;
        if (link_.Pozadavek == frame::Request) {
            f.cmbPCR74.visible = false;
            f.cmbR74PC.enabled = false;
            PosliZadost();
            link_.Pozadavek = 0;
            link_.StavPr = 2;
        }
        break;
    case 2:
        f.ProgressBar.visible = true;
        f.cmbUlozit.visible = false;
        f.cmbPCR74.visible = false;
        f.cmbR74PC.enabled = false;
        f.lblKoment.visible = false;
        setStatus("  R74 -> PC ");
        link_.StavPr = 3;
        break;
    case 3:
        link_.StavPr = 5;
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
        link_.StavPr = 10;
        break;
    case 7:
        f.ProgressBar.visible = true;
        f.cmbUlozit.visible = false;
        // A frame that came in whole between two ticks was never seen in 5:
        // its comment is shown from here, not left at the label's old text.
        showComment();
        link_.StavPr = PR_KSUM(link_) ? 8 : 10;
        break;
    case 8:
        f.ProgressBar.visible = false;
        f.cmbUlozit.caption = text(15);
        f.cmbUlozit.visible = true;
        f.lblKomen.visible = true;
        break;
    case 9:
        f.ProgressBar.visible = false;
        f.cmbUlozit.visible = false;
        link_.Pozadavek = frame::Request;
        if (link_.BufPocet == 0) {
            link_.StavPr = 0;
        } else {
            link_.SmazBuf();
        }
        break;
    case 10: {
        link_.SmazBuf();
        const int answer =
            msgBox(text(12), text(4), MessageBox::Buttons::YesNo, MessageBox::Icon::None);
        link_.StavPr = answer == vbYes ? 9 : 0;
        break;
    }
    default: // 4 never occurs
        break;
    }
}

void Program::transmitterAction(int stavVy) {
    switch (stavVy) {
    case 1:
        chooseSendFile();
        link_.StavVy = 2;
        link_.KSuma = 0;
        form1_.ProgressBar.visible = true;
        timers_.setEnabled(TimerId::tmrSend, true);
        break;
    case 4:
        timers_.setEnabled(TimerId::tmrPotvrzeni, true);
        break;
    case 6:
        closeAllFiles();
        form1_.ProgressBar.visible = false;
        msgBox(text(28), AppTitle, MessageBox::Buttons::Ok, MessageBox::Icon::None);
        link_.StavVy = 0;
        timers_.setEnabled(TimerId::tmrSend, false);
        break;
    case 7:
    case 8: {
        closeAllFiles();
        const int answer = msgBox(text(stavVy == 7 ? 8 : 36) + text(12), text(4),
                                  MessageBox::Buttons::YesNo, MessageBox::Icon::Question);
        link_.StavVy = answer == vbYes ? 1 : 0;
        break;
    }
    default: // 0, 2, 3 and 5: others do the work
        break;
    }
}

// The comment heading and the comment: whatever has arrived at the comment's
// 16 places so far.
void Program::showComment() {
    Form1& f = form1_;
    f.lblKomen.caption = text(14);
    const auto* b = reinterpret_cast<const char*>(link_.BufPrijem.data());
    Komentar = cp1250::decode(std::string_view(b + frame::CommentOffset, frame::CommentBytes));
    f.lblKoment.visible = true;
    f.lblKomen.visible = true;
    f.lblKoment.caption = Komentar;
}

// Whatever failed, the operator gets one warning and both transfers stop.
void Program::tickFailed(const Error& e) {
    warnNotSaved(e);
    link_.StavVy = 0;
    link_.StavPr = 0;
    closeAllFiles(); // so that the next download can open a file again
}

} // namespace zorva
