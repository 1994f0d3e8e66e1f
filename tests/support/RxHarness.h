#pragma once

#include "support/Harness.h"

namespace zorva::test {

// The program just started (time 0), English, the R74 end driven by hand:
// bytes land in the port's buffer at once and are taken by the next poll.
struct Rx : Harness {
    Rx() {
        config.language = 1;
        app.load();
    }
    LinkState& link() { return app.link().state(); }
    const Form1& form() const { return app.form1(); }
    std::string label() { return app.activation().portLabel(); }
    std::vector<std::uint8_t> held() {
        return {link().BufPrijem.begin(), link().BufPrijem.begin() + link().BufPocet};
    }
    // States set by hand stay: no tick acts on them and no pump sends.
    void holdStates() {
        app.timers().setEnabled(TimerId::tmrSmycka, false);
        app.timers().setEnabled(TimerId::tmrSend, false);
    }
    // Lets the next poll take what is waiting, then one idle poll decode.
    void takeThenDecode() { clock.advance(200); }
};

} // namespace zorva::test
