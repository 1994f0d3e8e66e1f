// The receive path: the poll that collects bytes from the port, the decoder
// that acts on the frame at the head of the buffer, and the completeness test
// of a data frame.

#include "link/Frames.h"
#include "link/Link.h"

namespace zorva {

int Link::waitingBytes() {
    // A port that cannot be read (closed, vanished) just brings nothing; the
    // keep-alive poll reports the port.
    try {
        return port_.InBufferCount();
    } catch (const Error&) {
        return 0;
    }
}

void Link::onPrijem() {
    if (waitingBytes() > 0) {
        std::vector<std::uint8_t> block;
        try {
            block = port_.Input();
        } catch (const Error&) {
            block.clear();
        }
        // A full buffer takes no more: what does not fit is dropped, and the
        // completeness test then finds the count wrong.
        for (std::uint8_t b : block)
            state_.append(b);
        if (!block.empty()) timers_.restart(TimerId::tmrMeziBajty);
    } else if (state_.overflowed && state_.StavPr < 7) {
        // No frame is longer than the buffer, so one that overflowed holds
        // only noise. Emptied once the line is quiet, it takes the next answer
        // at once instead of after working the noise off a byte at a time. A
        // data frame that was complete before the noise (7 and up) stays, to
        // be checked and saved.
        state_.SmazBuf();
        operator_.status("  Receive buffer overflow. ");
    } else if (state_.BufPocet > 0) {
        // Resynchronisation: what comes before the first start byte goes, one
        // byte always staying. Dropped in one move, not a byte at a time: a
        // buffer full of noise would otherwise be moved 25,000 times over.
        int garbage = 0;
        while (garbage < state_.BufPocet - 1 && state_.BufPrijem[garbage] != frame::Start)
            ++garbage;
        if (garbage > 0) {
            state_.dropFront(garbage);
            operator_.status(text(txt::WrongFirstCharacter));
            state_.StavPr = 0;
        }
        Dekodovat();
    }
    if (state_.StavVy == 0) {
        form_.Label2.caption = std::to_string(state_.BufPocet);
        form_.ProgressBar.value = state_.BufPocet;
    }
}

void Link::Dekodovat() {
    if (state_.BufPocet < 6) return;
    state_.Delka = static_cast<std::uint16_t>(256 * state_.BufPrijem[2] + state_.BufPrijem[3]);
    switch (state_.BufPrijem[1]) {
    case frame::Ack:
        if (state_.Delka != 0) {
            operator_.box(text(txt::WrongLength), AppTitle, MessageBox::Buttons::Ok,
                          MessageBox::Icon::None);
            state_.Posun6();
        } else if (PR_KSUM(state_)) {
            operator_.status(text(txt::InConnection));
            timers_.setEnabled(TimerId::Timer3, false);
            state_.Posun6();
            if (state_.StavPr == 0) state_.StavPr = 1;
            if (state_.StavVy == 5) state_.StavVy = 6;
        } else {
            operator_.box("Chybná kontrolní suma.", AppTitle, MessageBox::Buttons::Ok,
                          MessageBox::Icon::None);
            state_.Posun6();
        }
        break;
    case frame::Nak:
        state_.Posun6();
        operator_.status(text(txt::ReceivedNak));
        if (state_.StavVy > 2) {
            state_.StavVy = 7;
        } else {
            // Back to idle before the file was streamed: let it go, so that
            // the next download can open a file again.
            state_.StavVy = 0;
            files_.closeAll();
            form_.ProgressBar.visible = false;
        }
        break;
    case frame::Data:
        if (state_.StavPr <= 2) {
            operator_.status(text(txt::UploadLength) + std::to_string(state_.Delka));
            state_.StavPr = 5;
            timers_.restart(TimerId::tmrMeziBajty);
        }
        break;
    default:
        operator_.status(text(txt::WrongMessageCode));
        state_.Posun1();
        break;
    }
}

void Link::onMeziBajty() {
    if (!completenessCanAct()) return;
    if (state_.BufPocet == state_.Delka + frame::DataOverhead) {
        state_.StavPr = 7;
    } else {
        state_.StavPr = 6;
        operator_.status(text(txt::WrongTransmitRepeat));
    }
}

} // namespace zorva
