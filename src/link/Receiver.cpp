// The receive path: the poll that collects bytes from the port, the decoder
// that acts on the frame at the head of the buffer, and the completeness test
// of a data frame.

#include "link/Frames.h"
#include "ui/Program.h"

namespace zorva {

void Program::onPrijem() {
    // A port that cannot be read (closed, vanished) just brings nothing; the
    // keep-alive poll reports the port.
    int waiting = 0;
    try {
        waiting = port_.InBufferCount();
    } catch (const Error&) {
        waiting = 0;
    }
    if (waiting > 0) {
        std::vector<std::uint8_t> block;
        try {
            block = port_.Input();
        } catch (const Error&) {
            block.clear();
        }
        // A full buffer takes no more: what does not fit is dropped, and the
        // completeness test then finds the count wrong.
        for (std::uint8_t b : block)
            link_.append(b);
        if (!block.empty()) timers_.restart(TimerId::tmrMeziBajty);
    } else if (link_.overflowed && link_.StavPr < 7) {
        // No frame is longer than the buffer, so one that overflowed holds
        // only noise. Emptied once the line is quiet, it takes the next answer
        // at once instead of after working the noise off a byte at a time. A
        // data frame that was complete before the noise (7 and up) stays, to
        // be checked and saved.
        link_.SmazBuf();
        setStatus("  Receive buffer overflow. ");
    } else if (link_.BufPocet > 0) {
        while (link_.BufPrijem[0] != frame::Start && link_.BufPocet > 1) {
            link_.Posun1();
            setStatus(text(11));
            link_.StavPr = 0;
        }
        Dekodovat();
    }
    if (link_.StavVy == 0) {
        form1_.Label2.caption = std::to_string(link_.BufPocet);
        form1_.ProgressBar.value = link_.BufPocet;
    }
}

void Program::Dekodovat() {
    if (link_.BufPocet < 6) return;
    link_.Delka = static_cast<std::uint16_t>(256 * link_.BufPrijem[2] + link_.BufPrijem[3]);
    switch (link_.BufPrijem[1]) {
    case frame::Ack:
        if (link_.Delka != 0) {
            msgBox(text(10), AppTitle, MessageBox::Buttons::Ok, MessageBox::Icon::None);
            link_.Posun6();
        } else if (PR_KSUM(link_)) {
            setStatus(text(6));
            timers_.setEnabled(TimerId::Timer3, false);
            link_.Posun6();
            if (link_.StavPr == 0) link_.StavPr = 1;
            if (link_.StavVy == 5) link_.StavVy = 6;
        } else {
            msgBox("Chybná kontrolní suma.", AppTitle, MessageBox::Buttons::Ok,
                   MessageBox::Icon::None);
            link_.Posun6();
        }
        break;
    case frame::Nak:
        link_.Posun6();
        setStatus(text(8));
        if (link_.StavVy > 2) {
            link_.StavVy = 7;
        } else {
            // Back to idle before the file was streamed: let it go, so that
            // the next download can open a file again.
            link_.StavVy = 0;
            sendFile_.close();
            form1_.ProgressBar.visible = false;
        }
        break;
    case frame::Data:
        if (link_.StavPr <= 2) {
            setStatus(text(9) + std::to_string(link_.Delka));
            link_.StavPr = 5;
            timers_.restart(TimerId::tmrMeziBajty);
        }
        break;
    default:
        setStatus(text(13));
        link_.Posun1();
        break;
    }
}

void Program::onMeziBajty() {
    if (link_.StavPr != 5) return;
    if (link_.BufPocet == link_.Delka + frame::DataOverhead) {
        link_.StavPr = 7;
    } else {
        link_.StavPr = 6;
        setStatus(text(12));
    }
}

} // namespace zorva
