#pragma once

namespace zorva {

// What the operator can click.
enum class Command {
    cmbR74PC,    // R74 -> PC: ask for an upload
    cmbPCR74,    // PC -> R74: start a download
    cmbUlozit,   // Save the received program
    mnuExit,     // File > Exit
    mnuDiagn,    // Configuration > Diagnostika
    mnuCom,      // Configuration > COM: the port settings window
    mnuCes,      // Language > Czech
    mnuAng,      // Language > English
    mnuNem,      // Language > German
    mnuUlKonfig, // Configuration > Save configuration
    mnuConfFile, // Help > Configuration file
    mnuAbout,    // Help > About
    cmbZpet,     // port settings window: Back
    aboutOK,     // About window: Back
    aboutAutor,  // About window: Author
    autorOK,     // author window: Back
};

// The windows besides the main window.
enum class Window {
    frmCOM,        // port settings
    frmAbout,      // About
    frmAutor,      // author
    frmKonfSoubor, // explanation of the configuration file
};

} // namespace zorva
