#pragma once

#include <string>

#include "files/ProgramFiles.h"
#include "io/SerialPort.h"
#include "link/LinkEvents.h"
#include "link/LinkState.h"
#include "timers/Timers.h"

namespace zorva {

// The link to the R74: the receive poll and decoder, the completeness test of
// a data frame, supervision, the sequencer tick that moves both transfers
// along, the send pump and the confirmation timeout. It owns the link state
// record and the comment of the program being received, and tells what
// happens as events: it knows no window.
class Link {
  public:
    Link(SerialPort& port, Timers& timers, ProgramFiles& files, LinkEvents& events);

    // Timer events.
    void onPrijem();    // tmrPrijem, 100 ms: the receive poll
    void onMeziBajty(); // tmrMeziBajty, 200 ms after the last byte: completeness test
    void Smycka();      // tmrSmycka, 500 ms: the sequencer tick
    void onSend();      // tmrSend, 10 ms: the send pump
    void onPotvrzeni(); // tmrPotvrzeni, 2 s after the trailer: confirmation timeout
    void onTimer2();    // Timer2, 5 s: the keep-alive poll
    void onTimer3();    // Timer3, 200 ms: the no-connection indicator
    // OnComm: the port's event with its code.
    void onComm(int commEvent);

    // What the operator asks for, once the window lets the button be used.
    void requestUpload(); // cmbR74PC: the next tick in receiver state 1 sends the request
    void startDownload(); // cmbPCR74: the next tick asks for the file
    void saveProgram();   // cmbUlozit: saves a verified program

    // True while the send pump has something to send (transmitter 2 to 4);
    // in any other state its 10 ms timer does nothing.
    bool pumpCanAct() const {
        return state_.StavVy >= transmitter::FileOpen && state_.StavVy <= transmitter::LastByte;
    }
    // True while a data frame is being received (receiver 5); in any other
    // state the completeness test does nothing.
    bool completenessCanAct() const { return state_.StavPr == receiver::Receiving; }

    LinkState& state() { return state_; }
    const LinkState& state() const { return state_; }
    // Komentar: the comment of the program being received.
    const std::string& komentar() const { return Komentar; }

  private:
    // Bytes waiting at the port; none when it cannot be read.
    int waitingBytes();
    // Dekodovat: acts on the frame at the head of the receive buffer.
    void Dekodovat();
    // PosliDotaz: writes the poll frame; a failure is told and resets both states.
    void PosliDotaz();
    // PosliZadost: writes the upload request frame; a failure fails the tick.
    void PosliZadost();
    void receiverAction(int stavPr);
    void transmitterAction(int stavVy);
    // Rebuilds Komentar from what has arrived at the comment's 16 places.
    void takeComment();
    void tickFailed(const Error& e, FailedStep step, FailReason reason);
    // Asks whether to repeat; no answer is No.
    bool repeat(Direction direction, FailReason reason);

    SerialPort& port_;
    Timers& timers_;
    ProgramFiles& files_;
    LinkEvents& events_;

    LinkState state_;
    std::string Komentar;
};

} // namespace zorva
