#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/Harness.h"
#include "support/R74Model.h"

namespace zorva::test {

// The program against a scripted R74 on a 9600 bit/s line, in virtual time.
struct LinkHarness : Harness {
    R74Model r74;

    // English texts read plainly. The line runs at the given speed.
    explicit LinkHarness(int baud = 9600) : r74(port, clock, baud) { config.language = 1; }

    LinkState& link() { return app.link().state(); }
    const Form1& form() const { return app.form1(); }
    std::string label() { return app.activation().portLabel(); }

    bool runUntil(const std::function<bool()>& done, std::int64_t maxMs) {
        return clock.advanceUntil(done, maxMs);
    }

    // Start-up and the first answered poll: the receiver is connected (1) and
    // a tick has enabled the transfer buttons.
    void connect() {
        app.load();
        if (!runUntil([this] { return link().StavPr == 1 && form().cmbR74PC.enabled; }, 6000)) {
            throw std::runtime_error("no connection");
        }
    }

    std::vector<std::string> boxTexts() const {
        std::vector<std::string> out;
        for (const auto& b : dialogs.boxes)
            out.push_back(b.text);
        return out;
    }
};

} // namespace zorva::test
