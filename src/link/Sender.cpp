// The program sender: the send pump streams the program frame every 10 ms,
// keeping the port's output queue short, and the confirmation timeout gives
// the R74 2 s to answer.

#include "link/Frames.h"
#include "link/Link.h"

namespace zorva {

namespace {
constexpr int FirstBytes = 100;
constexpr int BurstBytes = 250;
constexpr int QueueLimit = 200;
} // namespace

void Link::onSend() {
    if (!pumpCanAct()) return;
    const int state = state_.StavVy;
    // What gave out, when something does: the send file or the line.
    FailReason failing = FailReason::PortLost;
    try {
        auto sendByte = [this, &failing] {
            failing = FailReason::FileError;
            const std::uint8_t b = files_.sendByte(state_.Pozice);
            failing = FailReason::PortLost;
            port_.Output(std::span<const std::uint8_t>(&b, 1));
            PridejKSum(state_, b);
        };
        const auto progress = [this] {
            return Progress{state_.Pozice, frame::ProgramBytes, Direction::Send};
        };
        if (state == transmitter::FileOpen) {
            for (std::uint8_t b : frame::ProgramHeader)
                PridejKSum(state_, b);
            port_.Output(frame::ProgramHeader);
            for (state_.Pozice = 1; state_.Pozice <= FirstBytes; ++state_.Pozice)
                sendByte();
            state_.StavVy = transmitter::Streaming;
            events_.frameBegun(progress());
        } else if (state == transmitter::Streaming) {
            if (port_.OutBufferCount() < QueueLimit) {
                // The progress is told once a burst: nothing looks at it in
                // between, and showing it for every byte cost more than
                // sending the byte.
                int n = 0;
                try {
                    for (; n < BurstBytes; ++n) {
                        sendByte();
                        ++state_.Pozice;
                        if (state_.Pozice >= frame::ProgramBytes) break;
                    }
                } catch (const Error&) {
                    if (n > 0) events_.progress(progress());
                    throw;
                }
                events_.progress(progress());
            }
            if (state_.Pozice >= frame::ProgramBytes) state_.StavVy = transmitter::LastByte;
        } else {
            sendByte();
            ++state_.Pozice;
            for (std::uint8_t b : trailer(state_.KSuma)) {
                port_.Output(std::span<const std::uint8_t>(&b, 1));
            }
            state_.StavVy = transmitter::Waiting;
            // The R74 gets its full 2 s from now, even when the timer still
            // runs for an attempt that ended less than 2 s ago.
            timers_.restart(TimerId::tmrPotvrzeni);
        }
    } catch (const Error& e) {
        // The line or the file gave out mid-frame: the frame cannot be
        // finished, so say why and let the download go.
        events_.failed({FailedStep::Sending, failing, e.description()});
        // What moved the transmitter while the box was open (a NAK, the
        // answer to a question, a new file chosen) stands, and so does its file.
        if (state_.StavVy != state) return;
        state_.StavVy = transmitter::Idle;
        files_.closeAll();
        events_.notice(Notice::DownloadLetGo);
    }
}

void Link::onPotvrzeni() {
    if (state_.StavVy == transmitter::Waiting) {
        state_.StavVy = transmitter::TimedOut;
        events_.notice(Notice::TimeError);
    }
    timers_.setEnabled(TimerId::tmrPotvrzeni, false);
}

} // namespace zorva
