#pragma once

#include <string>

namespace zorva {

inline constexpr const char* AppVersion = "1.0.2";

// The About window; its texts are set when it is created.
struct FrmAbout {
    bool exists = false;
    // Counts the times the window was shown; each one brings it to the front.
    int shown = 0;
    std::string caption;
    std::string lblTitle;
    std::string lblVersion;
    std::string lblDescription;
    std::string lblDisclaimer;
    std::string cmdOK;
    std::string cmbAutor;
    std::string Label1 = "https://www.zorva.example/";
};

// The author window.
struct FrmAutor {
    bool exists = false;
    // Counts the times the window was shown; each one brings it to the front.
    int shown = 0;
    std::string caption = "O autorovi";
    std::string Label1 = "Ti co jsou ještě více zvědaví se mohou podívat na:";
    std::string Label2 = "https://www.zorva.example/autor/";
    std::string cmdOK;
};

// The window that explains the configuration file.
struct FrmKonfSoubor {
    bool exists = false;
    // Counts the times the window was shown; each one brings it to the front.
    int shown = 0;
    std::string caption;
    std::string Label1;
    std::string Label2;
    std::string Label3;
};

} // namespace zorva
