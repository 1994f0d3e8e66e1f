#pragma once

#include <string>

#include "files/ProgramFiles.h"
#include "forms/Form1.h"
#include "io/Operator.h"
#include "io/SerialPort.h"
#include "link/LinkState.h"
#include "texts/Texts.h"
#include "timers/Timers.h"

namespace zorva {

// The link to the R74: the receive poll and decoder, the completeness test of
// a data frame, supervision, the sequencer tick that moves both transfers
// along, the send pump and the confirmation timeout. It owns the link state
// record and the comment of the program being received.
class Link {
  public:
    Link(SerialPort& port, Timers& timers, Form1& form, Operator& op, const Texts& texts,
         ProgramFiles& files);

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

    // Clicks; each acts only while its button can be seen and used.
    void clickR74PC(); // cmbR74PC: ask for an upload
    void clickPCR74(); // cmbPCR74: start a download
    void clickSave();  // cmbUlozit: save the received program

    // True while the send pump has something to send (transmitter 2 to 4);
    // in any other state its 10 ms timer does nothing.
    bool pumpCanAct() const { return state_.StavVy >= 2 && state_.StavVy <= 4; }
    // True while a data frame is being received (receiver 5); in any other
    // state the completeness test does nothing.
    bool completenessCanAct() const { return state_.StavPr == 5; }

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
    // The diagnostics and the buttons as the states say, at every tick.
    void showStates(Form1& f) const;
    // The controls while no upload runs (receiver 0 or 1).
    void showNoTransfer(Form1& f) const;
    void receiverAction(int stavPr);
    void transmitterAction(int stavVy);
    void showComment();
    void tickFailed(const Error& e);
    const std::string& text(int n) const { return texts_.text(n); }

    SerialPort& port_;
    Timers& timers_;
    Form1& form_;
    Operator& operator_;
    const Texts& texts_;
    ProgramFiles& files_;

    LinkState state_;
    std::string Komentar;
};

} // namespace zorva
