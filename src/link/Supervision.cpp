// Link supervision: the keep-alive poll every 5 s, the no-connection
// indicator, and the port's events.

#include "link/Frames.h"
#include "ui/Program.h"

namespace zorva {

void Program::onTimer2() {
    if (link_.StavPr >= 2 || link_.StavVy != 0) return;
    PosliDotaz();
    timers_.setEnabled(TimerId::Timer3, true);
}

void Program::PosliDotaz() {
    const ShortFrame poll = pollFrame();
    try {
        port_.Output(poll);
    } catch (const Error& e) {
        msgBox(text(30) + "\r" + e.description(), text(4), MessageBox::Buttons::Ok,
               MessageBox::Icon::Warning);
        link_.StavVy = 0;
        link_.StavPr = 0;
    }
}

void Program::PosliZadost() {
    const ShortFrame request = requestFrame();
    port_.Output(request);
}

void Program::onTimer3() {
    if (link_.StavPr > 1) return;
    setStatus(text(7));
    link_.StavPr = 0;
}

void Program::onComm(int commEvent) {
    handle([&] {
        if (commEvent == comm::EventRxOver) setStatus("  Receive buffer overflow. ");
    });
}

} // namespace zorva
