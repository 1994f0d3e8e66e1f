#pragma once

#include <string>

namespace zorva {

// The application's title, as boxes and the About window show it.
inline constexpr const char* AppTitle = "ZORVA";

// A control of a window as plain data; the shell draws it.
struct Control {
    std::string caption;
    bool visible = true;
    bool enabled = true;
    int value = 0;
};

struct MenuItem {
    std::string caption;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
};

// The main window: what it shows, as the core sets it. Positions, sizes and
// fonts are the shell's business.
struct Form1 {
    std::string caption = " ZORVA";

    Control cmbR74PC{"R74 -> PC"};
    Control cmbPCR74{"PC -> R74"};
    Control cmbUlozit{"", false};
    Control cmdClear{"Smazat", false};
    Control lblKomen{"Komentář"};
    Control lblKoment{"komentář", false};
    Control Label2{""};
    Control ProgressBar{};
    std::string statusText;

    // The diagnostics view.
    Control lblPrijimac{"Receiver   Transmitter", false};
    Control lblStav_Pr{"", false};
    Control lblStav_PrOld{"", false};
    Control lblStav_Vy{"", false};
    Control lblStav_VyOld{"", false};
    Control lblPopis{"now   old    now   old", false};

    MenuItem mnuFile{"&File"};
    MenuItem mnuSave{"Save", true, false};
    MenuItem mnuExit{"E&xit"};
    MenuItem mnuKonfig{"&Konfigurace"};
    MenuItem mnuCom{"&COM"};
    MenuItem mnuJaz{"Jazyk"};
    MenuItem mnuCes{"Če&sky"};
    MenuItem mnuAng{"&English"};
    MenuItem mnuNem{"&Deutsch"};
    MenuItem mnuUlKonfig{"Uložení konfigurace"};
    MenuItem mnuDiagn{"Diagnostika"};
    MenuItem mnuHelp{"&Help"};
    MenuItem mnuConfFile{"&Configuration file"};
    MenuItem mnuUpgrade{"&Upgrade", true, false};
    MenuItem mnuAbout{"&About"};
    MenuItem mnuHelpObsah{"Obsah", false, false};
};

inline constexpr int ProgressMax = 21800;

} // namespace zorva
