#pragma once

#include <array>
#include <span>
#include <string>
#include <type_traits>

#include "forms/Form1.h"

namespace zorva {

// The port settings window as plain data. It comes into existence at its first
// use and again after its close box has discarded it; exists/visible say
// which. An option's value is 1 while it is selected.
struct FrmCom {
    bool exists = false;
    bool visible = false;
    // Counts the times the window was shown; each one brings it to the front.
    int shown = 0;

    std::string caption = "COM settings";
    std::string Frame1 = "COM";      // heading of the port options
    std::string Frame2 = "Rychlost"; // heading of the speed options
    std::string Frame3 = "Parita";   // heading of the parity options
    Control cmbZpet{"Zpět"};         // Back: hides the window
    // The port options, COM1 to COM4.
    std::array<Control, 4> optCom{Control{"COM1", true, true, 1}, Control{"COM2"}, Control{"COM3"},
                                  Control{"COM4"}};
    // The speed options, 2400 to 19200 bit/s.
    std::array<Control, 4> optSpeed{Control{"2400", true, false}, Control{"4800", true, false, 1},
                                    Control{"9600"}, Control{"19200", true, false}};
    // The parity options: none, even, odd.
    std::array<Control, 3> optPar{Control{"None", true, true, 1}, Control{"Even", true, false},
                                  Control{"Odd", true, false}};
    std::string lblSet; // the port label

    bool operator==(const FrmCom&) const = default;
};

enum class OptionGroup { optCom, optSpeed, optPar };

// The options of a group, whatever its size.
template <class Form> auto options(Form& f, OptionGroup group) {
    using Options = std::span<std::conditional_t<std::is_const_v<Form>, const Control, Control>>;
    switch (group) {
    case OptionGroup::optCom:
        return Options(f.optCom);
    case OptionGroup::optSpeed:
        return Options(f.optSpeed);
    case OptionGroup::optPar:
        return Options(f.optPar);
    }
    return Options();
}

} // namespace zorva
