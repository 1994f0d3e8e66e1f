// Link supervision: the keep-alive poll every 5 s, the no-connection
// indicator, and the port's events.

#include "link/Frames.h"
#include "link/Link.h"

namespace zorva {

void Link::onTimer2() {
    if (state_.StavPr >= receiver::RequestSent || state_.StavVy != transmitter::Idle) return;
    PosliDotaz();
    timers_.setEnabled(TimerId::Timer3, true);
}

void Link::PosliDotaz() {
    const ShortFrame poll = pollFrame();
    try {
        port_.Output(poll);
    } catch (const Error& e) {
        events_.failed({FailedStep::Poll, FailReason::PortLost, e.description()});
        state_.StavVy = transmitter::Idle;
        state_.StavPr = receiver::Idle;
    }
}

void Link::PosliZadost() {
    const ShortFrame request = requestFrame();
    port_.Output(request);
}

void Link::onTimer3() {
    if (state_.StavPr > receiver::Connected) return;
    events_.disconnected();
    state_.StavPr = receiver::Idle;
}

void Link::onComm(int commEvent) {
    if (commEvent == comm::EventRxOver) events_.notice(Notice::ReceiveOverflow);
    // The port closed itself; the port below reopens it at the next write
    // where it can, and the window says nothing until a write fails.
    if (commEvent == comm::EventLost) events_.failed({FailedStep::Line, FailReason::PortLost, {}});
}

} // namespace zorva
