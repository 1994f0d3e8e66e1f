// The language menu and the information windows.

#include <gtest/gtest.h>

#include "support/Harness.h"

namespace zorva {
namespace {

using test::English;
using test::Harness;

TEST(Languages, MenuAndPortWindowCaptionsFollowTheLanguage) {
    // A row holds a language command, the number Jazyk must take, and the captions expected on the
    // main menu and the port window.
    struct Case {
        Command command;
        int jazyk;
        std::string jaz, ulKonfig, konfig, frame2, zpet, frame3, caption;
    };
    // The rows run English, German, Czech, so each row switches away from the language of the row
    // before it; the German row keeps "Parity" and "COM settings" in English.
    const Case cases[] = {
        {Command::mnuAng, 1, "&Language", "&Save configuration", "&Configuration", "Speed", "Back",
         "Parity", "COM settings"},
        {Command::mnuNem, 2, "&Sprache", "S&ave configuration", "&Configuration", "Geschwindigkeit",
         "Zurück", "Parity", "COM settings"},
        {Command::mnuCes, 0, "&Jazyk", "&Uložení konfigurace", "&Konfigurace", "Rychlost", "Zpět",
         "Parita", "Nastavení COM"},
    };
    Harness h;
    h.app.load();
    for (const auto& c : cases) {
        for (int twice = 0; twice < 2; ++twice) { // the current language again changes nothing
            h.app.click(c.command);
            const Form1& f = h.app.form1();
            const FrmCom& com = h.app.frmCom();
            EXPECT_EQ(h.app.texts().Jazyk, c.jazyk);
            // Exactly one of the three menu items is checked: the one whose number equals Jazyk.
            EXPECT_EQ(f.mnuCes.checked, c.jazyk == 0);
            EXPECT_EQ(f.mnuAng.checked, c.jazyk == 1);
            EXPECT_EQ(f.mnuNem.checked, c.jazyk == 2);
            EXPECT_EQ(f.mnuJaz.caption, c.jaz);
            EXPECT_EQ(f.mnuUlKonfig.caption, c.ulKonfig);
            EXPECT_EQ(f.mnuKonfig.caption, c.konfig);
            EXPECT_EQ(com.Frame2, c.frame2);
            EXPECT_EQ(com.cmbZpet.caption, c.zpet);
            EXPECT_EQ(com.Frame3, c.frame3);
            EXPECT_EQ(com.caption, c.caption);
        }
    }
}

// After the port window is closed, a language change creates it again, hidden and with the new
// caption, and the port's opens counter rises by exactly one.
TEST(Languages, ChangeAfterThePortWindowWasClosedRecreatesItHiddenAndReactivates) {
    Harness h;
    h.app.load();
    h.app.click(Command::mnuCom);
    h.app.closeWindow(Window::frmCOM);
    const int opens = h.port.opens;
    h.app.click(Command::mnuAng);
    EXPECT_TRUE(h.app.frmCom().exists);
    EXPECT_FALSE(h.app.frmCom().visible);
    EXPECT_EQ(h.app.frmCom().caption, "COM settings");
    EXPECT_EQ(h.port.opens, opens + 1);
}

// An About window opened before a language change keeps its Czech button through the change and
// through a second menu click; only a fresh window, opened after OK has closed the old one, gets
// the German button.
TEST(Languages, OpenWindowsKeepTheirTextsUntilOpenedAgain) {
    Harness h;
    h.app.load();
    h.app.click(Command::mnuAbout);
    h.app.click(Command::mnuNem);
    EXPECT_EQ(h.app.frmAbout().cmdOK, "Zpět");
    h.app.click(Command::mnuAbout); // exists: only brought to the front
    EXPECT_EQ(h.app.frmAbout().cmdOK, "Zpět");
    h.app.click(Command::aboutOK);
    EXPECT_FALSE(h.app.frmAbout().exists);
    h.app.click(Command::mnuAbout);
    // Only cmdOK becomes German; every other text expected here is English, so the rest of the
    // About window has no German text.
    const FrmAbout& a = h.app.frmAbout();
    EXPECT_EQ(a.cmdOK, "Zurück");
    EXPECT_EQ(a.cmbAutor, "Author");
    EXPECT_EQ(a.lblDisclaimer, "Freeware ");
    // The 42 bytes cover the first line of the description up to its \r; the rest of the text goes
    // unchecked.
    EXPECT_EQ(a.lblDescription.substr(0, 42), "Enables communication between PC and R74.\r");
    EXPECT_EQ(a.caption, "About ZORVA");
    EXPECT_EQ(a.lblVersion, "Version 1.0.2");
    EXPECT_EQ(a.lblTitle, "ZORVA");
}

// The author window keeps its Czech caption while its button follows the chosen language, and it
// stays open after the About window that opened it has closed.
TEST(InfoWindows, AuthorWindowIsIndependentOfTheAboutWindow) {
    Harness h;
    h.app.load();
    h.app.click(Command::mnuAng);
    h.app.click(Command::mnuAbout);
    h.app.click(Command::aboutAutor);
    EXPECT_TRUE(h.app.frmAutor().exists);
    EXPECT_EQ(h.app.frmAutor().caption, "O autorovi");
    EXPECT_EQ(h.app.frmAutor().cmdOK, "Back");
    h.app.click(Command::aboutOK);
    EXPECT_FALSE(h.app.frmAbout().exists);
    EXPECT_TRUE(h.app.frmAutor().exists);
    h.app.closeWindow(Window::frmAutor);
    EXPECT_FALSE(h.app.frmAutor().exists);
}

TEST(InfoWindows, ConfigurationFileWindowFollowsTheLanguageEachTimeItOpens) {
    Harness h;
    h.app.load();
    h.app.click(Command::mnuAng);
    h.app.click(Command::mnuConfFile);
    const FrmKonfSoubor& k = h.app.frmKonfSoubor();
    EXPECT_EQ(k.caption, " Configuration file of ZORVA");
    EXPECT_EQ(k.Label1, "Setting of communication port and used language are saved in configuratin "
                        "file ZORVAcfg.txt as simple text file.\r You can modify it using "
                        "program NOTEPAD.");
    // Label2 shows the file's lines with typographic quotes and \r breaks, and keeps the Czech
    // label text even in English.
    EXPECT_EQ(k.Label2, "1,\u201Cjazyk\u201C\r1,\u201Cport COMM\u201C\r\u201C9600,n,8,1\u201C,"
                        "\u201CNastavení sériového portu\u201C");
    EXPECT_EQ(k.Label3, " After changing COM number or language please save configuration and "
                        "configuration file will be created or modificated.");
    // Switching to Czech while the window is open changes nothing until it is reopened; the 14
    // bytes compared include two for the í in UTF-8.
    h.app.click(Command::mnuCes);
    h.app.closeWindow(Window::frmKonfSoubor);
    h.app.click(Command::mnuConfFile);
    EXPECT_EQ(h.app.frmKonfSoubor().Label3.substr(0, 14), " Po nastavení");
}

} // namespace
} // namespace zorva
