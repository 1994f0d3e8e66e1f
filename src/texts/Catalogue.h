#pragma once

#include <array>
#include <string>

namespace zorva {

// The catalogue's entries by what they say or are for; the numbers are the
// entries' places in the catalogue and never change.
namespace txt {
inline constexpr int FileNotSaved = 0;         // "File not saved!"
inline constexpr int R74Files = 1;             // "Files R74"
inline constexpr int AllFiles = 2;             // "All files"
inline constexpr int Error = 3;                // "Error"
inline constexpr int Notice = 4;               // "Notice"
inline constexpr int LanguageName = 5;         // "English"
inline constexpr int InConnection = 6;         // " In connection "
inline constexpr int NoConnection = 7;         // " No connection "
inline constexpr int ReceivedNak = 8;          // " Received NAK "
inline constexpr int UploadLength = 9;         // " R74 -> PC  length ="
inline constexpr int WrongLength = 10;         // " Wrong lenth "
inline constexpr int WrongFirstCharacter = 11; // " Wrong 1st character "
inline constexpr int WrongTransmitRepeat = 12; // " Wrong transmit. Repeat? "
inline constexpr int WrongMessageCode = 13;    // " Wrong message code "
inline constexpr int CommentHeading = 14;      // "Comment: "
inline constexpr int Save = 15;                // "Save"
inline constexpr int Details = 16;             // "Details"
inline constexpr int WrongConfigFile = 17;     // "Wrong configuration file"
inline constexpr int AboutDescription = 18;    // "Enables communication between PC and R74." ...
inline constexpr int Freeware = 19;            // "Freeware "
inline constexpr int Speed = 20;               // "Speed"
inline constexpr int Back = 21;                // "Back"
inline constexpr int Parity = 22;              // "Parity"
inline constexpr int ComSettings = 23;         // "COM settings"
inline constexpr int DataSavedIntoFile = 24;   // "Data saved into file "
inline constexpr int LanguageMenu = 25;        // "&Language"
inline constexpr int SaveConfigMenu = 26;      // "&Save configuration"
inline constexpr int ConfigMenu = 27;          // "&Configuration"
inline constexpr int DataTransferred = 28;     // "Data successfully transfered."
inline constexpr int Repeat = 29;              // "Repeat?"
inline constexpr int WrongComNumber = 30;      // " Wrong COM number"
inline constexpr int WillUseCom = 31;          // " I will use COM "
inline constexpr int ConfigSavedIntoFile = 32; // "Configuration saved into file "
inline constexpr int ConfigFileHolds = 33;     // "Setting of communication port and used ..."
inline constexpr int AsSimpleTextFile = 34;    // " as simple text file."
inline constexpr int ModifyWithNotepad = 35;   // " You can modify it using program NOTEPAD."
inline constexpr int TimeError = 36;           // " Time Error"
inline constexpr int SaveAfterChanging = 37;   // " After changing COM number or language ..."
inline constexpr int Author = 38;              // "Author"
} // namespace txt

// Two messages shown in Czech whatever the language: they are no entries of
// the catalogue.
namespace fixedtxt {
// An ACK that failed its check: "Bad checksum."
inline constexpr const char* BadChecksum = "Chybná kontrolní suma.";
// After "COM" and the port number: "is in use by another program or does not exist."
inline constexpr const char* PortInUse = " je již využíván jiným programem nebo neexistuje.";
} // namespace fixedtxt

// The message catalogue: 39 entries in Czech (0), English (1) and German (2),
// UTF-8, exactly as the program shows them (blanks and carriage returns included).
class Catalogue {
  public:
    static constexpr int Languages = 3;
    static constexpr int Entries = 39;

    // Fills every text; until then every lookup yields "".
    void NaplnTexty();

    // The text of entry n in language jazyk. A language outside 0..2 reads as
    // Czech and an entry outside 0..38 as "", so a bad value can never crash.
    const std::string& text(int jazyk, int n) const;

  private:
    std::array<std::array<std::string, Entries>, Languages> Texty{};
};

} // namespace zorva
