/*
 * Checks the Catalogue's text table against a copy kept here, entry by entry and language by
 * language. The tests also cover details that are easy to lose: trailing blanks, letter case and
 * the bare carriage return in the About text. Two more checks are made: a Catalogue is empty until
 * NaplnTexty fills it, and text() answers out-of-range arguments. A language outside 0..2 reads as
 * Czech, and an entry outside the table reads as an empty text.
 */
#include "texts/Catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <string_view>

namespace zorva {
namespace {

// Our own copy of every text, written down independently of Catalogue.cpp so
// that a slip in either one shows up here. The literals are u8 so that the
// bytes are UTF-8 whatever the compiler's execution character set is.
struct Entry {
    // The entry's own number, checked against its position so that a row dropped or inserted here
    // is reported at once instead of shifting every later comparison.
    int n;
    // The array index is the language number passed to text(): 0 Czech, 1 English, 2 German, the
    // same order kLanguageName uses.
    std::array<std::u8string_view, Catalogue::Languages> text; // Czech, English, German
};

// clang-format off
const std::array<Entry, Catalogue::Entries> kExpected{{
    {0,
     {u8"Soubor neuložen!",
      u8"File not saved!",
      u8"File not saved!"}},
    {1,
     {u8"Soubory R74",
      u8"Files R74",
      u8"Files R74"}},
    {2,
     {u8"Všechny soubory",
      u8"All files",
      u8"All files"}},
    {3,
     {u8"Chyba",
      u8"Error",
      u8"Fehler"}},
    {4,
     {u8"Oznámení",
      u8"Notice",
      u8"Bekanntmachung"}},
    {5,
     {u8"Čeština",
      u8"English",
      u8"Deutsch"}},
    {6,
     {u8" Spojení navázáno ",
      u8" In connection ",
      u8" In connection "}},
    {7,
     {u8" Není spojení ",
      u8" No connection ",
      u8" No Connection "}},
    {8,
     {u8" Přijata žádost o opakování ",
      u8" Received NAK ",
      u8" Received NAK "}},
    {9,
     {u8" R74 -> PC  délka =",
      u8" R74 -> PC  length =",
      u8" R74 -> PC  lange ="}},
    {10,
     {u8" Chybná délka ",
      u8" Wrong lenth ",
      u8" Schlechte Lange "}},
    {11,
     {u8" Chybný 1. znak ",
      u8" Wrong 1st character ",
      u8" Schlechte 1st "}},
    {12,
     {u8" Chybný přenos. Opakovat? ",
      u8" Wrong transmit. Repeat? ",
      u8" Wrong transmit. Repeat? "}},
    {13,
     {u8" Chybný kód zprávy ",
      u8" Wrong message code ",
      u8" Schlechte Code "}},
    {14,
     {u8"Komentář:",
      u8"Comment: ",
      u8"Comment:"}},
    {15,
     {u8"Ulozit",
      u8"Save",
      u8"Save"}},
    {16,
     {u8"Detaily",
      u8"Details",
      u8"Details"}},
    {17,
     {u8"Chybný konfigurační soubor",
      u8"Wrong configuration file",
      u8"Wrong configuration file"}},
    {18,
     {u8"Umožňuje komunikaci mezi PC a R74.\r"
        u8"R74 je řídící systém pro brusky. S tímto programem je možné přenášet programy z/do řídícího rystému R74.",
      u8"Enables communication between PC and R74.\r"
        u8"With this software you can transfer programs to/from R74 control system. R74 is control system for grinding machines.",
      u8"Enables communication between PC and R74.\r"
        u8"With this software you can transfer programs to/from R74 control system. R74 is control system for grinding machines."}},
    {19,
     {u8"Freeware ",
      u8"Freeware ",
      u8"Freeware "}},
    {20,
     {u8"Rychlost",
      u8"Speed",
      u8"Geschwindigkeit"}},
    {21,
     {u8"Zpět",
      u8"Back",
      u8"Zurück"}},
    {22,
     {u8"Parita",
      u8"Parity",
      u8"Parity"}},
    {23,
     {u8"Nastavení COM",
      u8"COM settings",
      u8"COM settings"}},
    {24,
     {u8"Data uložena do souboru ",
      u8"Data saved into file ",
      u8"Data saved into file "}},
    {25,
     {u8"&Jazyk",
      u8"&Language",
      u8"&Sprache"}},
    {26,
     {u8"&Uložení konfigurace",
      u8"&Save configuration",
      u8"S&ave configuration"}},
    {27,
     {u8"&Konfigurace",
      u8"&Configuration",
      u8"&Configuration"}},
    {28,
     {u8"Data úspěšně přenesena",
      u8"Data successfully transfered.",
      u8"Data successfully transfered."}},
    {29,
     {u8"Opakovat?",
      u8"Repeat?",
      u8"Wiederholen?"}},
    {30,
     {u8" Špatné číslo COM",
      u8" Wrong COM number",
      u8" Schlechte COM "}},
    {31,
     {u8" Bude použit COM ",
      u8" I will use COM ",
      u8" I will use COM "}},
    {32,
     {u8"Konfigurace uložena do souboru ",
      u8"Configuration saved into file ",
      u8"Configuration saved into file "}},
    {33,
     {u8"Nastavení sériového portu a použitá řeč jsou uchovávány v konfiguračním souboru ",
      u8"Setting of communication port and used language are saved in configuratin file ",
      u8"Setting of communication port and used language are saved in configuratin file "}},
    {34,
     {u8" v textovém formátu.",
      u8" as simple text file.",
      u8" as simple text file."}},
    {35,
     {u8" Můžete jej editovat například pomocí programu NOTEPAD.",
      u8" You can modify it using program NOTEPAD.",
      u8" You can modify it using program NOTEPAD."}},
    {36,
     {u8" Časová chyba",
      u8" Time Error",
      u8" Time Error"}},
    {37,
     {u8" Po nastavení používatého COM a jazyku zvolte uložení konfigurace a konfigurační soubor bude vytvořen nebo modifikován.",
      u8" After changing COM number or language please save configuration and configuration file will be created or modificated.",
      u8" After changing COM number or language please save configuration and configuration file will be created or modificated."}},
    {38,
     {u8"Autor",
      u8"Author",
      u8"Author"}},
}};
// clang-format on

std::string bytes(std::u8string_view s) {
    // Copies the UTF-8 code units byte for byte into a std::string, the type text() returns, since
    // a u8string_view does not compare with it directly.
    return std::string(s.begin(), s.end());
}

// Used only to label failure messages; indexed by the same language numbers as the table.
const char* const kLanguageName[Catalogue::Languages] = {"Czech", "English", "German"};

// Every test that reads real texts starts from a freshly filled Catalogue.
// EveryTextIsEmptyUntilFilled constructs one directly instead.
Catalogue filled() {
    Catalogue c;
    c.NaplnTexty();
    return c;
}

TEST(CatalogueTest, EveryEntryInEveryLanguageMatchesCharacterForCharacter) {
    const Catalogue c = filled();
    for (int n = 0; n < Catalogue::Entries; ++n) {
        // ASSERT ends the test here, since once the table is out of order every following
        // comparison would be against the wrong row.
        ASSERT_EQ(kExpected[n].n, n) << "our own table is out of order";
        for (int jazyk = 0; jazyk < Catalogue::Languages; ++jazyk) {
            EXPECT_EQ(c.text(jazyk, n), bytes(kExpected[n].text[jazyk]))
                << "entry " << n << ", " << kLanguageName[jazyk] << " (language " << jazyk << ")";
        }
    }
}

TEST(CatalogueTest, EveryTextIsEmptyUntilFilled) {
    const Catalogue c;
    for (int jazyk = 0; jazyk < Catalogue::Languages; ++jazyk) {
        for (int n = 0; n < Catalogue::Entries; ++n) {
            // An unfilled Catalogue gives an empty text for every valid language and entry, not
            // leftover or default strings.
            EXPECT_EQ(c.text(jazyk, n), "") << "entry " << n << ", language " << jazyk;
        }
    }
}

// The trailing blank of the English heading is easy to "tidy" away, or to copy
// into the other languages; neither must happen.
TEST(CatalogueTest, OnlyEnglishCommentHeadingEndsWithBlank) {
    const Catalogue c = filled();
    // Language 1 is English, the only one whose heading keeps the blank after the colon.
    EXPECT_EQ(c.text(1, txt::CommentHeading), "Comment: ");
    EXPECT_EQ(c.text(2, txt::CommentHeading), "Comment:");
    EXPECT_EQ(c.text(0, txt::CommentHeading), bytes(u8"Komentář:"));
}

TEST(CatalogueTest, NoConnectionDiffersInCaseBetweenEnglishAndGerman) {
    const Catalogue c = filled();
    // Only the capital C tells the English and German texts apart, so each is pinned exactly.
    EXPECT_EQ(c.text(1, txt::NoConnection), " No connection ");
    EXPECT_EQ(c.text(2, txt::NoConnection), " No Connection ");
}

// The About text breaks its line with a bare carriage return; a line feed
// would show as an extra line.
TEST(CatalogueTest, AboutTextJoinsItsSentencesWithOneBareCarriageReturn) {
    const Catalogue c = filled();
    for (int jazyk = 0; jazyk < Catalogue::Languages; ++jazyk) {
        const std::string& t = c.text(jazyk, txt::AboutDescription);
        // Exactly one carriage return, and no line feed anywhere, in each of the three languages.
        EXPECT_EQ(std::count(t.begin(), t.end(), '\r'), 1) << kLanguageName[jazyk];
        EXPECT_EQ(t.find('\n'), std::string::npos) << kLanguageName[jazyk];
    }
    const std::string& english = c.text(1, txt::AboutDescription);
    // The text before the carriage return is the first English sentence alone, so the break sits
    // after it and nowhere else.
    EXPECT_EQ(english.substr(0, english.find('\r')), "Enables communication between PC and R74.");
}

// A language number from a damaged configuration file must not crash the
// program; it falls back to Czech.
TEST(CatalogueTest, LanguageOutOfRangeReadsAsCzech) {
    const Catalogue c = filled();
    // The values cover both sides of the range and both int extremes; for each one, every entry
    // must equal the Czech column, kExpected[n].text[0].
    for (int jazyk : {-1, 3, 4, 100, INT_MIN, INT_MAX}) {
        for (int n = 0; n < Catalogue::Entries; ++n) {
            EXPECT_EQ(c.text(jazyk, n), bytes(kExpected[n].text[0]))
                << "language " << jazyk << ", entry " << n;
        }
    }
}

// Neighbouring rows sit next to each other in memory, so a missing range check
// would quietly return the wrong text rather than crash; hence the filled table.
TEST(CatalogueTest, EntryOutOfRangeGivesEmptyText) {
    const Catalogue c = filled();
    // The languages include -1 and 3, which fall back to Czech, so an out-of-range entry must give
    // an empty text in that case too.
    for (int jazyk : {0, 1, 2, -1, 3}) {
        // Catalogue::Entries is the first index past the table, so it and Entries + 1 test the
        // upper edge exactly; -1, 1000 and the int extremes cover the rest.
        for (int n : {-1, Catalogue::Entries, Catalogue::Entries + 1, 1000, INT_MIN, INT_MAX}) {
            EXPECT_EQ(c.text(jazyk, n), "") << "language " << jazyk << ", entry " << n;
        }
    }
}

} // namespace
} // namespace zorva
