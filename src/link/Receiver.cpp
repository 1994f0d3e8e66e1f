// The receive path: the poll that collects bytes from the port, the decoder
// that acts on the frame at the head of the buffer, and the completeness test
// of a data frame.

#include <algorithm>

#include "link/Frames.h"
#include "link/Link.h"

namespace zorva {

namespace {

// The data frame coming in at the end of the bytes held (and of those a full
// buffer let go after them), after the whole frames before it, counted from
// the first start byte (where resynchronisation would leave the buffer) by
// the sizes their headers announce. Bytes of no frame the decoder takes make
// none.
void incomingDataFrame(const LinkState& s, Progress& p) {
    const auto* bytes = s.BufPrijem.data();
    const int held = s.BufPocet;
    int at = static_cast<int>(std::find(bytes, bytes + held, frame::Start) - bytes);
    while (held - at >= frame::HeaderBytes) {
        const std::uint8_t type = bytes[at + 1];
        if (type != frame::Ack && type != frame::Nak && type != frame::Data) return;
        const int size = frame::announcedSize(type, 256 * bytes[at + 2] + bytes[at + 3]);
        if (at + size > held) {
            // It goes on in the bytes a full buffer had to let go.
            if (type == frame::Data) {
                p.frameDone = held - at + std::min(s.lost, size);
                p.frameSize = size;
            }
            return;
        }
        at += size;
        if (at < held && bytes[at] != frame::Start) return;
    }
}

} // namespace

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
    } else if (state_.overflowed && state_.StavPr < receiver::Complete) {
        // No frame is longer than the buffer, so one that overflowed holds
        // only noise. Emptied once the line is quiet, it takes the next answer
        // at once instead of after working the noise off a byte at a time. A
        // data frame that was complete before the noise (7 and up) stays, to
        // be checked and saved.
        state_.SmazBuf();
        events_.notice(Notice::ReceiveOverflow);
    } else if (state_.BufPocet > 0) {
        // Resynchronisation: what comes before the first start byte goes, one
        // byte always staying. Dropped in one move, not a byte at a time: a
        // buffer full of noise would otherwise be moved 25,000 times over.
        int garbage = 0;
        while (garbage < state_.BufPocet - 1 && state_.BufPrijem[garbage] != frame::Start)
            ++garbage;
        if (garbage > 0) {
            state_.dropFront(garbage);
            events_.notice(Notice::WrongFirstCharacter);
            state_.StavPr = receiver::Idle;
        }
        Dekodovat();
    }
    // While a download runs, the pump tells its own progress instead.
    if (state_.StavVy == transmitter::Idle) {
        Progress p{state_.BufPocet, frame::DataFrameBytes, Direction::Receive};
        incomingDataFrame(state_, p);
        events_.progress(p);
    }
}

void Link::Dekodovat() {
    if (state_.BufPocet < 6) return;
    state_.Delka = static_cast<std::uint16_t>(256 * state_.BufPrijem[2] + state_.BufPrijem[3]);
    switch (state_.BufPrijem[1]) {
    case frame::Ack:
        if (state_.Delka != 0) {
            events_.notice(Notice::WrongLength);
            state_.Posun6();
        } else if (PR_KSUM(state_)) {
            events_.connected();
            timers_.setEnabled(TimerId::Timer3, false);
            state_.Posun6();
            if (state_.StavPr == receiver::Idle) state_.StavPr = receiver::Connected;
            if (state_.StavVy == transmitter::Waiting) state_.StavVy = transmitter::Confirmed;
        } else {
            events_.notice(Notice::BadAckChecksum);
            state_.Posun6();
        }
        break;
    case frame::Nak:
        state_.Posun6();
        if (state_.StavVy > transmitter::FileOpen) {
            events_.notice(Notice::Nak);
            state_.StavVy = transmitter::Refused;
        } else {
            events_.notice(Notice::NakBeforeFrame);
            const bool downloading = state_.StavVy != transmitter::Idle;
            // Back to idle before the file was streamed: let it go, so that
            // the next download can open a file again.
            state_.StavVy = transmitter::Idle;
            files_.closeAll();
            if (downloading) events_.failed({FailedStep::Answer, FailReason::Refused, {}});
        }
        break;
    case frame::Data:
        if (state_.StavPr <= receiver::RequestSent) {
            events_.frameAnnounced(state_.Delka);
            state_.StavPr = receiver::Receiving;
            timers_.restart(TimerId::tmrMeziBajty);
        }
        break;
    default:
        events_.notice(Notice::WrongMessageCode);
        state_.Posun1();
        break;
    }
}

void Link::onMeziBajty() {
    if (!completenessCanAct()) return;
    if (state_.BufPocet == state_.Delka + frame::DataOverhead) {
        state_.StavPr = receiver::Complete;
    } else {
        state_.StavPr = receiver::WrongCount;
        events_.notice(Notice::WrongByteCount);
    }
}

} // namespace zorva
