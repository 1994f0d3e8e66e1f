// The sequencer tick: every 500 ms it brings the diagnostics and the controls
// in line with both transfers and moves them along.

#include "ui/Program.h"

namespace zorva {

void Program::Smycka() {
    try {
        link_.updateDiagnosticCopies();
        form1_.lblStav_Pr.caption = std::to_string(link_.StavPr);
        form1_.lblStav_Vy.caption = std::to_string(link_.StavVy);
        form1_.lblStav_PrOld.caption = std::to_string(link_.StavPrOld);
        form1_.lblStav_VyOld.caption = std::to_string(link_.StavVyOld);
        // Label2 follows the progress bar as it was when the tick began.
        form1_.Label2.visible = form1_.ProgressBar.visible;
    } catch (const Error& e) {
        tickFailed(e);
    }
}

// Whatever failed, the operator gets one warning and both transfers stop.
void Program::tickFailed(const Error& e) {
    msgBox(text(0) + "\r" + e.description(), text(4), MessageBox::Buttons::Ok,
           MessageBox::Icon::Warning);
    link_.StavVy = 0;
    link_.StavPr = 0;
}

} // namespace zorva
