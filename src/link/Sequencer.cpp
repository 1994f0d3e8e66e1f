// The sequencer tick: every 500 ms it has the diagnostics and the controls
// brought in line with both transfers and moves each of them one step along.

#include "link/Frames.h"
#include "link/Link.h"
#include "texts/Cp1250.h"

namespace zorva {

void Link::Smycka() {
    state_.updateDiagnosticCopies();
    events_.tick();
    // Each action is chosen once: a state it sets takes effect next tick.
    const int stavPr = state_.StavPr;
    const int stavVy = state_.StavVy;
    // The transfer buttons are usable after a tick that finds the R74
    // connected, no request waiting and no download running.
    const bool free = stavPr == receiver::Connected && state_.Pozadavek != frame::Request &&
                      stavVy == transmitter::Idle;
    // Whatever step fails, the operator gets one warning and both transfers stop.
    try {
        receiverAction(stavPr);
    } catch (const Error& e) {
        tickFailed(e, FailedStep::Request, FailReason::PortLost);
        return;
    }
    try {
        transmitterAction(stavVy);
    } catch (const Error& e) {
        tickFailed(e, FailedStep::Choice, FailReason::FileError);
        return;
    }
    if (free) events_.ready(Ready::Transfer);
    if (stavPr == receiver::Received) events_.ready(Ready::Save);
}

void Link::receiverAction(int stavPr) {
    switch (stavPr) {
    case receiver::Connected:
        events_.receiverStep(receiver::Connected);
        if (state_.Pozadavek == frame::Request) {
            events_.transferStarted(Direction::Receive);
            PosliZadost();
            state_.Pozadavek = 0;
            state_.StavPr = receiver::RequestSent;
        }
        break;
    case receiver::RequestSent:
        events_.receiverStep(receiver::RequestSent);
        state_.StavPr = receiver::Announced;
        break;
    case receiver::Announced:
        state_.StavPr = receiver::Receiving;
        break;
    case receiver::Receiving:
        takeComment();
        events_.receiverStep(receiver::Receiving);
        break;
    case receiver::WrongCount:
        events_.receiverStep(receiver::WrongCount);
        state_.StavPr = receiver::Failed;
        break;
    case receiver::Complete: {
        // A frame that came in whole between two ticks was never seen in 5:
        // its comment is shown from here, not left at the label's old text.
        takeComment();
        events_.receiverStep(receiver::Complete);
        const bool good = PR_KSUM(state_);
        events_.programReceived({Komentar, receivedProgram(state_), good});
        state_.StavPr = good ? receiver::Received : receiver::Failed;
        break;
    }
    case receiver::Repeating:
        events_.receiverStep(receiver::Repeating);
        state_.Pozadavek = frame::Request;
        if (state_.BufPocet == 0) {
            state_.StavPr = receiver::Idle;
        } else {
            state_.SmazBuf();
        }
        break;
    case receiver::Failed:
        state_.SmazBuf();
        state_.StavPr =
            repeat(Direction::Receive, FailReason::Checksum) ? receiver::Repeating : receiver::Idle;
        break;
    default: // 0 and 8 only show; 4 never occurs
        events_.receiverStep(static_cast<std::uint8_t>(stavPr));
        break;
    }
}

void Link::transmitterAction(int stavVy) {
    switch (stavVy) {
    case transmitter::Asked:
        files_.chooseSendFile(frame::ProgramBytes);
        state_.StavVy = transmitter::FileOpen;
        state_.KSuma = 0;
        events_.transferStarted(Direction::Send);
        timers_.setEnabled(TimerId::tmrSend, true);
        break;
    case transmitter::LastByte:
        timers_.setEnabled(TimerId::tmrPotvrzeni, true);
        break;
    case transmitter::Confirmed:
        files_.closeAll();
        events_.programConfirmed();
        state_.StavVy = transmitter::Idle;
        timers_.setEnabled(TimerId::tmrSend, false);
        break;
    case transmitter::Refused:
    case transmitter::TimedOut: {
        files_.closeAll();
        const FailReason why =
            stavVy == transmitter::Refused ? FailReason::Refused : FailReason::NoAnswer;
        state_.StavVy = repeat(Direction::Send, why) ? transmitter::Asked : transmitter::Idle;
        break;
    }
    default: // 0, 2, 3 and 5: others do the work
        break;
    }
}

void Link::takeComment() {
    const auto* b = reinterpret_cast<const char*>(state_.BufPrijem.data());
    Komentar = cp1250::decode(std::string_view(b + frame::CommentOffset, frame::CommentBytes));
}

void Link::tickFailed(const Error& e, FailedStep step, FailReason reason) {
    events_.failed({step, reason, e.description()});
    state_.StavVy = transmitter::Idle;
    state_.StavPr = receiver::Idle;
    files_.closeAll(); // so that the next download can open a file again
}

void Link::requestUpload() {
    state_.Pozadavek = frame::Request;
}

void Link::startDownload() {
    state_.StavVy = transmitter::Asked;
}

void Link::saveProgram() {
    // Only a verified program waits to be saved. The button stays up to a
    // tick after a save; a second click then must not write the emptied
    // buffer over the file just saved.
    if (state_.StavPr != receiver::Received) return;
    const ProgramFiles::Saved saved = files_.UlozSoubor(receivedProgram(state_));
    // A failed save keeps the program, so that it can be saved elsewhere; a
    // cancelled one discards it, as the operator chose.
    if (saved.result != ProgramFiles::SaveResult::Failed) {
        state_.SmazBuf();
        state_.StavPr = receiver::Idle;
    }
    if (saved.result == ProgramFiles::SaveResult::Saved)
        events_.programSaved(saved.path);
    else
        events_.failed({FailedStep::Save, FailReason::FileError, saved.why});
}

} // namespace zorva
