// The program sender: the send pump streams the program frame every 10 ms,
// keeping the port's output queue short, and the confirmation timeout gives
// the R74 2 s to answer.

#include "link/Frames.h"
#include "ui/Program.h"

namespace zorva {

namespace {
constexpr int FirstBytes = 100;
constexpr int BurstBytes = 250;
constexpr int QueueLimit = 200;
} // namespace

void Program::onSend() {
    const int state = link_.StavVy;
    if (state < 2 || state > 4) return;
    try {
        auto sendByte = [this] {
            const std::uint8_t b = sendFile_.at(link_.Pozice);
            port_.Output(std::span<const std::uint8_t>(&b, 1));
            PridejKSum(link_, b);
        };
        if (state == 2) {
            for (std::uint8_t b : frame::ProgramHeader)
                PridejKSum(link_, b);
            port_.Output(frame::ProgramHeader);
            for (link_.Pozice = 1; link_.Pozice <= FirstBytes; ++link_.Pozice)
                sendByte();
            link_.StavVy = 3;
            form1_.ProgressBar.value = link_.Pozice;
        } else if (state == 3) {
            if (port_.OutBufferCount() < QueueLimit) {
                // The counter, the bar and the status follow the position once
                // a burst: nothing looks at them in between, and building the
                // status text for every byte cost more than sending the byte.
                const auto show = [this] {
                    form1_.Label2.caption = std::to_string(link_.Pozice);
                    form1_.ProgressBar.value = link_.Pozice;
                    setStatus("  PC -> R74 ");
                };
                int n = 0;
                try {
                    for (; n < BurstBytes; ++n) {
                        sendByte();
                        ++link_.Pozice;
                        if (link_.Pozice >= frame::ProgramBytes) break;
                    }
                } catch (const Error&) {
                    if (n > 0) show();
                    throw;
                }
                show();
            }
            if (link_.Pozice >= frame::ProgramBytes) link_.StavVy = 4;
        } else {
            sendByte();
            ++link_.Pozice;
            for (std::uint8_t b : trailer(link_.KSuma)) {
                port_.Output(std::span<const std::uint8_t>(&b, 1));
            }
            link_.StavVy = 5;
            // The R74 gets its full 2 s from now, even when the timer still
            // runs for an attempt that ended less than 2 s ago.
            timers_.restart(TimerId::tmrPotvrzeni);
        }
    } catch (const Error& e) {
        // The line or the file gave out mid-frame: the frame cannot be
        // finished, so say why and let the download go.
        msgBox(e.description(), text(3), MessageBox::Buttons::Ok, MessageBox::Icon::Warning);
        link_.StavVy = 0;
        closeAllFiles();
    }
}

void Program::onPotvrzeni() {
    if (link_.StavVy == 5) {
        link_.StavVy = 8;
        setStatus(text(36));
    }
    timers_.setEnabled(TimerId::tmrPotvrzeni, false);
}

} // namespace zorva
