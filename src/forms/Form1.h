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
    bool operator==(const Control&) const = default;
};

// A menu entry as plain data; the shell draws it.
struct MenuItem {
    std::string caption;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool operator==(const MenuItem&) const = default;
};

// The main window: what it shows, as the core sets it. Positions, sizes and
// fonts are the shell's business.
struct Form1 {
    std::string caption = " ZORVA"; // the window's caption; a save names its file here

    Control cmbR74PC{"R74 -> PC"};        // asks the R74 for its program (upload)
    Control cmbPCR74{"PC -> R74"};        // sends a chosen file to the R74 (download)
    Control cmbUlozit{"", false};         // Save: shown once a received program can be saved
    Control cmdClear{"Smazat", false};    // a Clear button: never shown, so never clicked
    Control lblKomen{"Komentář"};         // the heading "Comment:" before the comment
    Control lblKoment{"komentář", false}; // the received program's comment
    Control Label2{""};                   // that count in digits, under the progress bar
    Control ProgressBar{};                // bytes received or sent, 0 to ProgressMax
    std::string statusText;               // the status bar's line

    // The diagnostics view, hidden until chosen from the menu.
    Control lblPrijimac{"Receiver   Transmitter", false}; // heading over the state numbers
    Control lblStav_Pr{"", false};                        // the receiver's state now
    Control lblStav_PrOld{"", false};                     // the receiver's state before
    Control lblStav_Vy{"", false};                        // the transmitter's state now
    Control lblStav_VyOld{"", false};                     // the transmitter's state before
    Control lblPopis{"now   old    now   old", false};    // heading under the state numbers

    MenuItem mnuFile{"&File"};                    // the File menu
    MenuItem mnuSave{"Save", true, false};        // File > Save: disabled for good
    MenuItem mnuExit{"E&xit"};                    // File > Exit: ends the program
    MenuItem mnuKonfig{"&Konfigurace"};           // the Configuration menu
    MenuItem mnuCom{"&COM"};                      // Configuration > COM: the port settings
    MenuItem mnuJaz{"Jazyk"};                     // Configuration > Language submenu
    MenuItem mnuCes{"Če&sky"};                    // Language > Czech
    MenuItem mnuAng{"&English"};                  // Language > English
    MenuItem mnuNem{"&Deutsch"};                  // Language > German
    MenuItem mnuUlKonfig{"Uložení konfigurace"};  // Configuration > Save configuration
    MenuItem mnuDiagn{"Diagnostika"};             // Configuration > Diagnostics: shows the view
    MenuItem mnuHelp{"&Help"};                    // the Help menu
    MenuItem mnuConfFile{"&Configuration file"};  // Help > Configuration file: explains it
    MenuItem mnuUpgrade{"&Upgrade", true, false}; // Help > Upgrade: disabled for good
    MenuItem mnuAbout{"&About"};                  // Help > About
    MenuItem mnuHelpObsah{"Obsah", false, false}; // Help > Contents: hidden and disabled for good

    bool operator==(const Form1&) const = default;
};

// The progress bar's full scale: a whole data frame.
inline constexpr int ProgressMax = 21800;

} // namespace zorva
