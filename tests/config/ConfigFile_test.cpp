/*
 * Tests the configuration file reader and writer, ConfigFile, first on its own and then through
 * the loaded program. Each reading case writes its bytes to a scratch file and makes three reads
 * in file order (language number, port number, settings text), each giving either a value or an
 * error number. The saving tests compare the output byte for byte with a 68-byte first-start
 * fixture and check that a save replaces the file whole, leaves the old file as it was when it
 * fails, and leaves no extra file in the folder. The ConfigSave tests drive the program through a
 * harness and check the message boxes shown at startup and by the save command.
 */
#include "config/ConfigFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <variant>

#include "support/Files.h"
#include "support/Harness.h"

namespace zorva {
namespace {

using test::TempDir;

using test::readBytes;
using test::writeBytes;

// Read once at static initialisation; the 68-byte size check below reports a missing or damaged
// fixture before any content comparison.
const std::string FirstStart = readBytes(ZORVA_FIXTURES "/ZORVAcfg-first-start.txt");

TEST(ConfigFile, FirstStartFileIsByteForByteTheFixture) {
    ASSERT_EQ(FirstStart.size(), 68u) << "fixture missing or damaged";
    // Language 0, port 1 and the default settings are the same arguments that a first start
    // writes.
    EXPECT_EQ(ConfigFile::format(0, 1, "9600,n,8,1"), FirstStart);
}

// What one reading step yields: a value or an error number.
using Number = std::variant<int, std::int16_t>;
using Text = std::variant<int, std::string>;
// In Number and Text the int alternative means an expected error and the other alternative means a
// read value; E marks the error case, while values are built as std::int16_t{...} so they select
// the other alternative.
constexpr int E(int n) {
    return n;
}

// The last three fields are the outcomes of the three reads, in file order.
struct ReadCase {
    const char* name;
    std::string bytes;
    Number jazyk;
    Number port;
    Text settings;
};

// Lets gtest name a failing parameter by its case name instead of printing its raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class Reading : public ::testing::TestWithParam<ReadCase> {};

// When want holds an int, the step must throw Error with that number and a non-empty description;
// otherwise it must return a value equal to want without throwing. An exception other than Error
// propagates and fails the test.
template <class T, class F>
void expectStep(const std::variant<int, T>& want, F step, const char* what) {
    if (std::holds_alternative<int>(want)) {
        try {
            step();
            ADD_FAILURE() << what << ": expected error " << std::get<int>(want);
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), std::get<int>(want)) << what << ": " << e.description();
            EXPECT_FALSE(e.description().empty());
        }
    } else {
        try {
            EXPECT_EQ(step(), std::get<T>(want)) << what;
        } catch (const Error& e) {
            ADD_FAILURE() << what << ": unexpected error " << e.number() << " " << e.description();
        }
    }
}

// All three reads run even after an earlier one fails, so the cases also show where the reader
// stands after an error: in not_a_number the settings still read correctly after two failed
// numbers.
TEST_P(Reading, EachStepYieldsItsValueOrItsError) {
    const auto& c = GetParam();
    TempDir dir;
    writeBytes(dir / ConfigFileName, c.bytes);
    ConfigFile f(dir / ConfigFileName);
    f.open();
    expectStep<std::int16_t>(
        c.jazyk, [&] { return f.readNumberRecord(); }, "language");
    expectStep<std::int16_t>(
        c.port, [&] { return f.readNumberRecord(); }, "port");
    expectStep<std::string>(
        c.settings, [&] { return f.readTextRecord(); }, "settings");
    f.close();
}

// As the cases show, error 62 follows a read past the end of the data, 13 follows a field that is
// not a number, and 6 follows a number outside 16 bits. 32767 and -32768 still read, while 32768
// and -32769 give 6; huge_number fails alone and the port after it still reads 1.
INSTANTIATE_TEST_SUITE_P(
    ConfigFile, Reading,
    ::testing::Values(
        ReadCase{"first_start", FirstStart, std::int16_t{0}, std::int16_t{1},
                 std::string("9600,n,8,1")},
        ReadCase{"blanks_before_fields",
                 "1,  \"jazyk\"\r\n  2 , \"port COMM\"\r\n \"19200,n,8,1\", \"x\"\r\n",
                 std::int16_t{1}, std::int16_t{2}, std::string("19200,n,8,1")},
        ReadCase{"unquoted_labels", "2,jazyk\r\n3,port COMM\r\n\"4800,e,8,1\",anything\r\n",
                 std::int16_t{2}, std::int16_t{3}, std::string("4800,e,8,1")},
        ReadCase{"line_feeds_only", "1,\"jazyk\"\n4,\"port COMM\"\n\"9600,n,8,1\",\"x\"\n",
                 std::int16_t{1}, std::int16_t{4}, std::string("9600,n,8,1")},
        ReadCase{"no_final_line_end", "1,\"jazyk\"\r\n4,\"port COMM\"\r\n\"9600,n,8,1\",\"x\"",
                 std::int16_t{1}, std::int16_t{4}, std::string("9600,n,8,1")},
        ReadCase{"negative_and_plus", "-1,\"jazyk\"\r\n+3,\"port COMM\"\r\n\"a\",\"x\"\r\n",
                 std::int16_t{-1}, std::int16_t{3}, std::string("a")},
        ReadCase{"language_line_only", "1,\"jazyk\"\r\n", std::int16_t{1}, E(62), E(62)},
        ReadCase{"empty_file", "", E(62), E(62), E(62)},
        ReadCase{"not_a_number", "x,\"jazyk\"\r\n1x,\"port COMM\"\r\n\"9600,n,8,1\",\"x\"\r\n",
                 E(13), E(13), std::string("9600,n,8,1")},
        ReadCase{"out_of_range", "32768,\"jazyk\"\r\n-32769,\"port\"\r\n\"s\",\"x\"\r\n", E(6),
                 E(6), std::string("s")},
        ReadCase{"edge_of_range", "32767,\"jazyk\"\r\n-32768,\"port\"\r\n\"s\",\"x\"\r\n",
                 std::int16_t{32767}, std::int16_t{-32768}, std::string("s")},
        ReadCase{"huge_number", "99999999999999999999999,\"j\"\r\n1,\"p\"\r\n\"s\",\"x\"\r\n", E(6),
                 std::int16_t{1}, std::string("s")},
        ReadCase{"unterminated_quote", "0,\"jazyk\r\n1,\"port COMM\"\r\n", std::int16_t{0}, E(62),
                 E(62)},
        // A line end closes a field: the label deleted, its comma kept.
        ReadCase{"empty_label_at_line_end", "1,\r\n2,\r\n\"19200,n,8,1\",\r\n", std::int16_t{1},
                 std::int16_t{2}, std::string("19200,n,8,1")},
        ReadCase{"blank_lines", "\r\n1,\"jazyk\"\r\n\r\n  \r\n2,\"port COMM\"\n\n\"s\",\"x\"\r\n",
                 std::int16_t{1}, std::int16_t{2}, std::string("s")},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF" + FirstStart, std::int16_t{0}, std::int16_t{1},
                 std::string("9600,n,8,1")},
        // The last label is never used: its absence costs nothing.
        ReadCase{"last_label_missing", "1,\"jazyk\"\r\n2,\"port COMM\"\r\n\"19200,n,8,1\"\r\n",
                 std::int16_t{1}, std::int16_t{2}, std::string("19200,n,8,1")},
        ReadCase{"last_label_missing_no_line_end", "1,\"j\"\r\n2,\"p\"\r\n\"4800,e,8,1\"",
                 std::int16_t{1}, std::int16_t{2}, std::string("4800,e,8,1")},
        ReadCase{"language_value_only", "1", std::int16_t{1}, E(62), E(62)},
        // The file's code page is Windows-1250: its bytes become Unicode.
        ReadCase{"windows_1250_text", "0,\"j\"\r\n1,\"p\"\r\n\"\xE8\xED\",\"x\"\r\n",
                 std::int16_t{0}, std::int16_t{1}, std::string("čí")}));

// err::FileNotFound is the 53 named in the test and in the first-start box.
TEST(ConfigFile, MissingFileIsErrorFiftyThree) {
    TempDir dir;
    ConfigFile f(dir / ConfigFileName);
    try {
        f.open();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::FileNotFound);
    }
}

// A directory at the file's path makes open fail with some number other than 53; after that, a
// read must throw rather than return a value, and close must not throw.
TEST(ConfigFile, UnreadableFileIsAnotherErrorAndReadsThenFail) {
    TempDir dir;
    std::filesystem::create_directory(dir / ConfigFileName);
    ConfigFile f(dir / ConfigFileName);
    try {
        f.open();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(e.number(), err::FileNotFound);
    }
    EXPECT_THROW(f.readNumberRecord(), Error);
    EXPECT_NO_THROW(f.close());
}

// The older file is 500 bytes, longer than the 68 written, so any leftover tail would show in the
// comparison.
TEST(ConfigFile, SavingReplacesTheFileWhole) {
    TempDir dir;
    const auto path = dir / ConfigFileName;
    writeBytes(path, std::string(500, 'x')); // an older, longer file
    ConfigFile f(path);
    f.save(0, 1, "9600,n,8,1");
    EXPECT_EQ(readBytes(path), FirstStart);
    f.save(0, 1, "9600,n,8,1");
    EXPECT_EQ(readBytes(path), FirstStart) << "saving twice gives the same file";
    f.save(2, -3, "19200,n,8,1");
    // The port is written as given, even when negative, and the fourth field is always the Czech
    // label in Windows-1250 bytes, here \xED and \xE9, whatever language is saved.
    EXPECT_EQ(readBytes(path), "2,\"jazyk\"\r\n-3,\"port COMM\"\r\n\"19200,n,8,1\","
                               "\"Nastaven\xED s\xE9riov\xE9ho portu\"\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "no temporary file is left behind";
}

// SaveWillFail makes saves fail only while it lives; its block closes before the file is checked.
TEST(ConfigFile, FailedSaveLeavesTheOldFileIntact) {
    TempDir dir;
    const auto path = dir / ConfigFileName;
    writeBytes(path, FirstStart);
    ConfigFile f(path);
    {
        test::SaveWillFail full(path);
        EXPECT_THROW(f.save(1, 2, "9600,n,8,1"), Error);
    }
    EXPECT_EQ(readBytes(path), FirstStart);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "no temporary file is left behind";
}

// U+03A9 has no byte in Windows-1250, so the save throws and the existing file stays byte for byte
// as before.
TEST(ConfigFile, TextOutsideTheCodePageIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const auto path = dir / ConfigFileName;
    writeBytes(path, FirstStart);
    ConfigFile f(path);
    EXPECT_THROW(f.save(0, 1, "9600,\u03A9,8,1"), Error);
    EXPECT_EQ(readBytes(path), FirstStart);
}

// ------------------------------------------------------------------ with the program

using RealConfigHarness = test::BasicHarness<ConfigFile>;

// With no file, startup shows error 53 in a Czech-titled box, then writes the defaults and
// confirms in Czech; the file equals the fixture and the language is 0.
TEST(ConfigSave, FirstStartWritesTheDefaultsAndOpensInCzech) {
    TempDir dir;
    RealConfigHarness h(dir / ConfigFileName);
    h.app.load();
    ASSERT_EQ(h.dialogs.boxes.size(), 2u);
    EXPECT_EQ(h.dialogs.boxes[0].title, "Chybný konfigurační soubor");
    EXPECT_EQ(h.dialogs.boxes[0].text.rfind("Error # 53 was generated by ZORVA\r", 0), 0u);
    EXPECT_EQ(h.dialogs.boxes[1].text.rfind("Konfigurace uložena do souboru ZORVAcfg.txt", 0), 0u);
    EXPECT_EQ(readBytes(dir / ConfigFileName), FirstStart);
    EXPECT_EQ(h.app.texts().Jazyk, 0);

    // The next start reads it back without a word.
    RealConfigHarness again(dir / ConfigFileName);
    again.app.load();
    EXPECT_TRUE(again.dialogs.boxes.empty());
}

// The first harness lives in a block so that it is destroyed before the second one reads the same
// file.
TEST(ConfigSave, LanguageAndPortSurviveARestart) {
    TempDir dir;
    {
        RealConfigHarness h(dir / ConfigFileName);
        h.app.load();
        h.app.click(Command::mnuAng);
        h.app.click(Command::mnuUlKonfig);
    }
    RealConfigHarness h(dir / ConfigFileName);
    h.app.load();
    EXPECT_TRUE(h.dialogs.boxes.empty());
    EXPECT_EQ(h.app.texts().Jazyk, 1);
    EXPECT_EQ(h.app.form1().mnuKonfig.caption, "&Configuration");
}

// The folder does not exist, so writing the defaults fails with error 75; the second box reports
// it, and loading still completes with the port open.
TEST(ConfigSave, UnwritableFolderAtFirstStartIsReportedAndStartupGoesOn) {
    TempDir dir;
    RealConfigHarness h(dir / "no-such-folder" / ConfigFileName);
    h.app.load();
    ASSERT_EQ(h.dialogs.boxes.size(), 2u);
    EXPECT_EQ(h.dialogs.boxes[1].title, "ZORVA");
    EXPECT_EQ(
        h.dialogs.boxes[1].text.rfind("Error #  75 was generated by ZORVA\rCannot create ", 0), 0u)
        << h.dialogs.boxes[1].text;
    EXPECT_TRUE(h.app.loaded());
    EXPECT_TRUE(h.port.PortOpen());
}

// Because COM1 is busy at load, the program falls back to COM2, which appears as port 2 both in
// the saved record and in the message. The settings come from the port rather than from the option
// picked in the window. The boxes are cleared so that only the save box is counted.
TEST(ConfigSave, MessageNamesThePortInUseAndItsOwnSettings) {
    test::Harness h;
    h.config.language = 1;
    h.config.settings = "19200,n,8,1";
    h.port.portBusy = [](int n) { return n == 1; }; // falls back to COM2
    h.app.load();
    h.port.portBusy = [](int) { return false; };
    h.app.click(Command::mnuCom);
    h.app.clickOption(OptionGroup::optSpeed, 2); // the text says 9600, the port keeps 19200
    h.dialogs.boxes.clear();
    h.app.click(Command::mnuUlKonfig);

    ASSERT_EQ(h.config.saved.size(), 1u);
    EXPECT_EQ(h.config.saved[0].jazyk, 1);
    EXPECT_EQ(h.config.saved[0].port, 2);
    EXPECT_EQ(h.config.saved[0].settings, "19200,n,8,1");
    ASSERT_EQ(h.dialogs.boxes.size(), 1u);
    // The message has three parts separated by \r\n\n: the success line, the language number with
    // its name, and the port name followed by two spaces and its settings.
    EXPECT_EQ(h.dialogs.boxes[0].text, "Configuration saved into file ZORVAcfg.txt\r\n\n"
                                       "Jazyk = 1  (English)\r\n\nPort COM2  19200,n,8,1\r\n");
    EXPECT_EQ(h.dialogs.boxes[0].title, "ZORVA");
    EXPECT_EQ(h.dialogs.boxes[0].icon, MessageBox::Icon::None);
}

// With saveError set, the save command shows a single warning box titled Notice, whose text is
// "File not saved!\r" followed by the error's description, and never the success message.
TEST(ConfigSave, FailedSaveFromTheMenuNeverReportsSuccess) {
    test::Harness h;
    h.config.language = 1;
    h.app.load();
    h.config.saveError = Error(err::PathFileAccess, "ZORVA", "Cannot write ZORVAcfg.txt: No space");
    h.app.click(Command::mnuUlKonfig);
    ASSERT_EQ(h.dialogs.boxes.size(), 1u);
    EXPECT_EQ(h.dialogs.boxes[0].text, "File not saved!\rCannot write ZORVAcfg.txt: No space");
    EXPECT_EQ(h.dialogs.boxes[0].icon, MessageBox::Icon::Warning);
    EXPECT_EQ(h.dialogs.boxes[0].title, "Notice");
}

} // namespace
} // namespace zorva
