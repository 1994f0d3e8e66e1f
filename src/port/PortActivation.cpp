// The port settings window and port activation: choosing the port, opening it,
// and falling back to another port when it cannot be opened.

#include <span>

#include "port/PortActivation.h"

namespace zorva {

PortActivation::PortActivation(SerialPort& port, Operator& op, const Texts& texts, Form1& form,
                               const LinkState& link)
    : port_(port), operator_(op), texts_(texts), form_(form), link_(link) {}

namespace {

const char* const SpeedTexts[] = {"2400", "4800", "9600", "19200"};
const char* const ParityLetters[] = {"n", "e", "o"};

} // namespace

FrmCom& PortActivation::com() {
    if (!frmCom_.exists) {
        // Created from its design-time state, hidden, and loaded before use.
        frmCom_ = FrmCom{};
        frmCom_.exists = true;
        comLoad();
    }
    return frmCom_;
}

std::string PortActivation::portLabel() {
    return com().lblSet;
}

void PortActivation::comLoad() {
    PortAktivni = PortZvoleny;

    // The speed ends at the first comma from the third character on. A text
    // without one has no speed to take: the last speed and parity stay.
    if (Nastaveni.size() > 2) {
        const std::size_t comma = Nastaveni.find(',', 2);
        if (comma != std::string::npos) {
            Rychlost = Nastaveni.substr(0, comma);
            Parita = Nastaveni.substr(comma + 1, 1);
        }
    }

    int speed = 0;
    for (int i = 0; i < 4; ++i) {
        if (Rychlost == SpeedTexts[i]) speed = i;
    }
    selectOption(OptionGroup::optSpeed, speed);
    // A parity letter other than n, e and o has no option; the letter itself stays.
    for (int i = 0; i < 3; ++i) {
        if (Parita == ParityLetters[i]) selectOption(OptionGroup::optPar, i);
    }
    if (PortAktivni >= 1 && PortAktivni <= 4) selectOption(OptionGroup::optCom, PortAktivni - 1);
    Aktivnip();
}

void PortActivation::selectOption(OptionGroup group, int index) {
    // The program selecting the option that is already selected is no click.
    if (options(frmCom_, group)[static_cast<std::size_t>(index)].value == 1) return;
    pressOption(group, index);
}

void PortActivation::pressOption(OptionGroup group, int index) {
    std::span<Control> opts = options(frmCom_, group);
    for (std::size_t i = 0; i < opts.size(); ++i)
        opts[i].value = static_cast<int>(i) == index;
    optionClicked(group, index);
}

void PortActivation::optionClicked(OptionGroup group, int index) {
    switch (group) {
    case OptionGroup::optCom:
        PortZvoleny = static_cast<std::int16_t>(index + 1);
        Aktivnip();
        break;
    case OptionGroup::optSpeed:
        Rychlost = SpeedTexts[index];
        SetComm();
        break;
    case OptionGroup::optPar:
        Parita = ParityLetters[index];
        SetComm();
        break;
    }
}

void PortActivation::clickOption(OptionGroup group, int index) {
    if (!frmCom_.exists) return;
    std::span<Control> opts = options(frmCom_, group);
    if (index < 0 || index >= static_cast<int>(opts.size())) return;
    if (!opts[static_cast<std::size_t>(index)].enabled) return;
    // The operator's click always counts, also on the selected option:
    // after a failed start it is the way to try the same port again.
    pressOption(group, index);
}

void PortActivation::show() {
    FrmCom& f = com();
    f.visible = true;
    ++f.shown;
}

std::string PortActivation::labelFor(const std::string& settings) const {
    return "COM" + std::to_string(port_.CommPort()) + ", " + settings;
}

void PortActivation::SetComm() {
    if (!Rychlost.empty() && !Parita.empty()) Nastaveni = Rychlost + "," + Parita + ",8,1";
    com().lblSet = labelFor(Nastaveni);
    form_.statusText = com().lblSet;
}

bool PortActivation::transferRunning() const {
    return link_.StavPr >= 2 || link_.StavVy != 0;
}

void PortActivation::Aktivnip() {
    try {
        // Reopening the port drops whatever is on the line. While a program
        // travels, the port it already uses stays open: the settings window
        // coming back after its close box must not break the transfer.
        const bool keep = port_.PortOpen() && port_.CommPort() == PortZvoleny && transferRunning();
        if (port_.PortOpen() && !keep) port_.setPortOpen(false);
        if (!keep) port_.setCommPort(PortZvoleny);
        SetComm();
        if (!port_.PortOpen()) port_.setPortOpen(true);
        com().lblSet = labelFor(port_.Settings());
        PortAktivni = PortZvoleny;
        form_.statusText = com().lblSet;
        return;
    } catch (const Error& e) {
        operator_.portNotOpened(e, PortZvoleny);
    }
    // Fall back: from the port that failed to its neighbour; after a failed
    // change of port, back to the one in use before.
    if (PortZvoleny == PortAktivni) {
        if (PortAktivni == 1 || PortAktivni == 3) {
            PortAktivni = 2;
        } else if (PortAktivni == 2 || PortAktivni == 4) {
            PortAktivni = 1;
        }
    }
    // From here on a failure is the caller's.
    port_.setCommPort(PortAktivni);
    SetComm();
    port_.setPortOpen(true);
    com().lblSet = labelFor(port_.Settings());
    operator_.box(texts_.text(txt::WillUseCom) + std::to_string(PortAktivni),
                  texts_.text(txt::Notice), MessageBox::Buttons::Ok, MessageBox::Icon::None);
    if (PortAktivni >= 1 && PortAktivni <= 4) selectOption(OptionGroup::optCom, PortAktivni - 1);
}

} // namespace zorva
