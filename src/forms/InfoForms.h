#pragma once

#include <string>

namespace zorva {

// The program's version, as the About window shows it.
inline constexpr const char* AppVersion = "1.0.2";

// The About window; its texts are set when it is created.
struct FrmAbout {
    bool exists = false;
    // Counts the times the window was shown; each one brings it to the front.
    int shown = 0;
    std::string caption;
    std::string lblTitle;                              // the program's title
    std::string lblVersion;                            // "Version " and the version
    std::string lblDescription;                        // what the program is for
    std::string lblDisclaimer;                         // "Freeware "
    std::string cmdOK;                                 // Back: closes the window
    std::string cmbAutor;                              // Author: opens the author window
    std::string Label1 = "https://www.zorva.example/"; // the program's web address

    bool operator==(const FrmAbout&) const = default;
};

// The author window.
struct FrmAutor {
    bool exists = false;
    // Counts the times the window was shown; each one brings it to the front.
    int shown = 0;
    std::string caption = "O autorovi";
    // "Those who are still more curious can look at:"
    std::string Label1 = "Ti co jsou ještě více zvědaví se mohou podívat na:";
    std::string Label2 = "https://www.zorva.example/autor/"; // the author's web address
    std::string cmdOK;                                       // Back: closes the window

    bool operator==(const FrmAutor&) const = default;
};

// The window that explains the configuration file.
struct FrmKonfSoubor {
    bool exists = false;
    // Counts the times the window was shown; each one brings it to the front.
    int shown = 0;
    std::string caption;
    std::string Label1; // where the configuration is kept, and how to edit it
    std::string Label2; // a sample of the file's three lines
    std::string Label3; // when to save the configuration

    bool operator==(const FrmKonfSoubor&) const = default;
};

} // namespace zorva
