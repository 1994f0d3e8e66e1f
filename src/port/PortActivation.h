#pragma once

#include <cstdint>
#include <string>

#include "forms/Form1.h"
#include "forms/FrmCom.h"
#include "io/Operator.h"
#include "io/SerialPort.h"
#include "link/LinkState.h"
#include "texts/Texts.h"

namespace zorva {

// The port settings window and port activation: which port the operator
// chose, which one is in use, opening it, and falling back to another port
// when it cannot be opened.
class PortActivation {
  public:
    PortActivation(SerialPort& port, Operator& op, const Texts& texts, Form1& form,
                   const LinkState& link);

    // PortZvoleny: the port the operator chose (or the configuration named).
    std::int16_t PortZvoleny = 1;
    // PortAktivni: the port last opened, and the one to fall back to.
    std::int16_t PortAktivni = 1;
    // Nastaveni: the settings text, "9600,n,8,1" unless configured otherwise;
    // after start-up it feeds only the port label.
    std::string Nastaveni = DefaultSettings;
    // Rychlost: the speed chosen in the window; it outlives the window.
    std::string Rychlost;
    // Parita: the parity letter chosen in the window; it outlives the window.
    std::string Parita;

    // Aktivnip: closes the port and opens it again on PortZvoleny, falling
    // back to another port when it cannot; raises Error when the fallback
    // port cannot be opened either.
    void Aktivnip();

    // The port label, "COM" + number + ", " + settings text. It is a caption
    // of the window: reading it brings the window into existence, and so
    // activates the port, when it does not exist.
    std::string portLabel();
    // frmCOM, created hidden and loaded at its first touch.
    FrmCom& com();
    // frmCOM as it is, without touching it.
    const FrmCom& frmCom() const { return frmCom_; }

    // mnuCom: shows the window, or brings it to the front.
    void show();
    // cmbZpet: hides the window; its choices stay.
    void hide() { frmCom_.visible = false; }
    // The window's close box discards it, and its label with it.
    void close() { frmCom_.exists = false; }
    // The operator's click on option index of a group.
    void clickOption(OptionGroup group, int index);

  private:
    // SetComm: builds the settings text and the port label from the window's
    // choices, and puts the label in the status bar.
    void SetComm();
    // The window's load step: splits the settings text, selects the options
    // and activates the port.
    void comLoad();
    // The program selects an option: no click when it is selected already.
    void selectOption(OptionGroup group, int index);
    // An option is selected as by a click, and its click handling runs.
    void pressOption(OptionGroup group, int index);
    void optionClicked(OptionGroup group, int index);
    // "COM" + the port's number + ", " + a settings text.
    std::string labelFor(const std::string& settings) const;
    // True while an upload or a download is under way.
    bool transferRunning() const;

    SerialPort& port_;
    Operator& operator_;
    const Texts& texts_;
    Form1& form_;
    const LinkState& link_;
    FrmCom frmCom_;
};

} // namespace zorva
