// Link supervision: the keep-alive poll every 5 s, the no-connection
// indicator, and the port's events.

#include "link/Frames.h"
#include "link/Link.h"

namespace zorva {

void Link::onTimer2() {
    if (state_.StavPr >= 2 || state_.StavVy != 0) return;
    PosliDotaz();
    timers_.setEnabled(TimerId::Timer3, true);
}

void Link::PosliDotaz() {
    const ShortFrame poll = pollFrame();
    try {
        port_.Output(poll);
    } catch (const Error& e) {
        operator_.box(text(txt::WrongComNumber) + "\r" + e.description(), text(txt::Notice),
                      MessageBox::Buttons::Ok, MessageBox::Icon::Warning);
        state_.StavVy = 0;
        state_.StavPr = 0;
    }
}

void Link::PosliZadost() {
    const ShortFrame request = requestFrame();
    port_.Output(request);
}

void Link::onTimer3() {
    if (state_.StavPr > 1) return;
    operator_.status(text(txt::NoConnection));
    state_.StavPr = 0;
}

void Link::onComm(int commEvent) {
    if (commEvent == comm::EventRxOver) operator_.status("  Receive buffer overflow. ");
}

} // namespace zorva
