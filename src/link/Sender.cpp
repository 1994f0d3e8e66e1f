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
    try {
        auto sendByte = [this] {
            const std::uint8_t b = files_.sendByte(state_.Pozice);
            port_.Output(std::span<const std::uint8_t>(&b, 1));
            PridejKSum(state_, b);
        };
        if (state == 2) {
            for (std::uint8_t b : frame::ProgramHeader)
                PridejKSum(state_, b);
            port_.Output(frame::ProgramHeader);
            for (state_.Pozice = 1; state_.Pozice <= FirstBytes; ++state_.Pozice)
                sendByte();
            state_.StavVy = 3;
            form_.ProgressBar.value = state_.Pozice;
        } else if (state == 3) {
            if (port_.OutBufferCount() < QueueLimit) {
                // The counter, the bar and the status follow the position once
                // a burst: nothing looks at them in between, and building the
                // status text for every byte cost more than sending the byte.
                const auto show = [this] {
                    form_.Label2.caption = std::to_string(state_.Pozice);
                    form_.ProgressBar.value = state_.Pozice;
                    operator_.status("  PC -> R74 ");
                };
                int n = 0;
                try {
                    for (; n < BurstBytes; ++n) {
                        sendByte();
                        ++state_.Pozice;
                        if (state_.Pozice >= frame::ProgramBytes) break;
                    }
                } catch (const Error&) {
                    if (n > 0) show();
                    throw;
                }
                show();
            }
            if (state_.Pozice >= frame::ProgramBytes) state_.StavVy = 4;
        } else {
            sendByte();
            ++state_.Pozice;
            for (std::uint8_t b : trailer(state_.KSuma)) {
                port_.Output(std::span<const std::uint8_t>(&b, 1));
            }
            state_.StavVy = 5;
            // The R74 gets its full 2 s from now, even when the timer still
            // runs for an attempt that ended less than 2 s ago.
            timers_.restart(TimerId::tmrPotvrzeni);
        }
    } catch (const Error& e) {
        // The line or the file gave out mid-frame: the frame cannot be
        // finished, so say why and let the download go.
        operator_.box(e.description(), text(txt::Error), MessageBox::Buttons::Ok,
                      MessageBox::Icon::Warning);
        // What moved the transmitter while the box was open (a NAK, the
        // answer to a question, a new file chosen) stands, and so does its file.
        if (state_.StavVy != state) return;
        state_.StavVy = 0;
        files_.closeAll();
        // Back to idle on screen too: no bar, no "sending" in the status bar.
        form_.ProgressBar.visible = false;
        operator_.status("");
    }
}

void Link::onPotvrzeni() {
    if (state_.StavVy == 5) {
        state_.StavVy = 8;
        operator_.status(text(txt::TimeError));
    }
    timers_.setEnabled(TimerId::tmrPotvrzeni, false);
}

} // namespace zorva
