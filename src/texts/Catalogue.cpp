// The message catalogue: 39 entries in Czech, English and German.

#include "texts/Catalogue.h"

namespace zorva {

namespace {

// The texts exactly as the program shows them, one row per entry, in the
// order Czech (0), English (1), German (2).
constexpr const char* kTexty[Catalogue::Entries][Catalogue::Languages] = {
    {"Soubor neuložen!", "File not saved!", "File not saved!"},                               // 0
    {"Soubory R74", "Files R74", "Files R74"},                                                // 1
    {"Všechny soubory", "All files", "All files"},                                            // 2
    {"Chyba", "Error", "Fehler"},                                                             // 3
    {"Oznámení", "Notice", "Bekanntmachung"},                                                 // 4
    {"Čeština", "English", "Deutsch"},                                                        // 5
    {" Spojení navázáno ", " In connection ", " In connection "},                             // 6
    {" Není spojení ", " No connection ", " No Connection "},                                 // 7
    {" Přijata žádost o opakování ", " Received NAK ", " Received NAK "},                     // 8
    {" R74 -> PC  délka =", " R74 -> PC  length =", " R74 -> PC  lange ="},                   // 9
    {" Chybná délka ", " Wrong lenth ", " Schlechte Lange "},                                 // 10
    {" Chybný 1. znak ", " Wrong 1st character ", " Schlechte 1st "},                         // 11
    {" Chybný přenos. Opakovat? ", " Wrong transmit. Repeat? ", " Wrong transmit. Repeat? "}, // 12
    {" Chybný kód zprávy ", " Wrong message code ", " Schlechte Code "},                      // 13
    {"Komentář:", "Comment: ", "Comment:"},                                                   // 14
    {"Ulozit", "Save", "Save"},                                                               // 15
    {"Detaily", "Details", "Details"},                                                        // 16
    {"Chybný konfigurační soubor", "Wrong configuration file", "Wrong configuration file"},   // 17
    {nullptr, nullptr, nullptr},                       // 18: joined from two sentences below
    {"Freeware ", "Freeware ", "Freeware "},           // 19
    {"Rychlost", "Speed", "Geschwindigkeit"},          // 20
    {"Zpět", "Back", "Zurück"},                        // 21
    {"Parita", "Parity", "Parity"},                    // 22
    {"Nastavení COM", "COM settings", "COM settings"}, // 23
    {"Data uložena do souboru ", "Data saved into file ", "Data saved into file "}, // 24
    {"&Jazyk", "&Language", "&Sprache"},                                            // 25
    {"&Uložení konfigurace", "&Save configuration", "S&ave configuration"},         // 26
    {"&Konfigurace", "&Configuration", "&Configuration"},                           // 27
    // 28
    {"Data úspěšně přenesena", "Data successfully transfered.", "Data successfully transfered."},
    {"Opakovat?", "Repeat?", "Wiederholen?"},                      // 29
    {" Špatné číslo COM", " Wrong COM number", " Schlechte COM "}, // 30
    {" Bude použit COM ", " I will use COM ", " I will use COM "}, // 31
    // 32
    {"Konfigurace uložena do souboru ", "Configuration saved into file ",
     "Configuration saved into file "},
    // 33
    {"Nastavení sériového portu a použitá řeč jsou uchovávány v konfiguračním souboru ",
     "Setting of communication port and used language are saved in configuratin file ",
     "Setting of communication port and used language are saved in configuratin file "},
    {" v textovém formátu.", " as simple text file.", " as simple text file."}, // 34
    // 35
    {" Můžete jej editovat například pomocí programu NOTEPAD.",
     " You can modify it using program NOTEPAD.", " You can modify it using program NOTEPAD."},
    {" Časová chyba", " Time Error", " Time Error"}, // 36
    // 37
    {" Po nastavení používatého COM a jazyku zvolte uložení konfigurace a konfigurační soubor "
     "bude vytvořen nebo modifikován.",
     " After changing COM number or language please save configuration and configuration file "
     "will be created or modificated.",
     " After changing COM number or language please save configuration and configuration file "
     "will be created or modificated."},
    {"Autor", "Author", "Author"}, // 38
};

// Entry 18: the two sentences of the About window's description, by language;
// they are joined by one carriage return (character 13, no line feed).
constexpr const char* kPopisVety[Catalogue::Languages][2] = {
    {"Umožňuje komunikaci mezi PC a R74.",
     "R74 je řídící systém pro brusky. S tímto programem je možné přenášet programy z/do "
     "řídícího rystému R74."},
    {"Enables communication between PC and R74.",
     "With this software you can transfer programs to/from R74 control system. R74 is control "
     "system for grinding machines."},
    {"Enables communication between PC and R74.",
     "With this software you can transfer programs to/from R74 control system. R74 is control "
     "system for grinding machines."},
};

} // namespace

// Copies kTexty into Texty with the axes swapped: kTexty is indexed by entry then language, Texty
// by language then entry. So kTexty[9][2] becomes Texty[2][9], " R74 -> PC  lange =". Calling it
// again rebuilds the same strings into the same objects.
void Catalogue::NaplnTexty() {
    // Entry by entry from 0 to 38, within each entry language 0, 1, 2.
    for (int n = 0; n < Entries; ++n) {
        for (int jazyk = 0; jazyk < Languages; ++jazyk) {
            // Row 18 of kTexty holds null pointers, and a std::string cannot be built from a null
            // pointer, so this entry must be tested before the plain copy.
            if (n == txt::AboutDescription) {
                // The two sentences join with a bare '\r'. In English the result is "Enables
                // communication between PC and R74." followed at once by '\r' and then "With this
                // software...".
                Texty[jazyk][n] = std::string(kPopisVety[jazyk][0]) + '\r' + kPopisVety[jazyk][1];
            } else {
                // The literal's bytes go in unchanged, leading and trailing blanks included, so "
                // No connection " keeps its spaces.
                Texty[jazyk][n] = kTexty[n][jazyk];
            }
        }
    }
}

// Returns a reference to the string object that NaplnTexty fills. A reference taken before filling
// therefore reads "" at first and the text afterwards.
const std::string& Catalogue::text(int jazyk, int n) const {
    // A function-local static lives until the program ends, so the empty result for a bad entry
    // never dangles.
    static const std::string prazdny;
    // A bad language falls back to Czech rather than failing: text(7, 3) and text(-1, 3) both give
    // "Chyba", just as text(0, 3) does.
    if (jazyk < 0 || jazyk >= Languages) jazyk = 0;
    // This is checked after the language: text(1, 39) and text(1, -1) give the empty string, while
    // text(1, 38) gives "Author".
    if (n < 0 || n >= Entries) return prazdny;
    // jazyk selects the outer array and n the inner one; both are in range here.
    return Texty[jazyk][n];
}

} // namespace zorva
