/*
 * Tests the line-settings text "speed,parity,data bits,stop bits" and the naming of COM ports.
 * parseSettings must accept each valid spelling, which settingsText writes back in one normal
 * form, and must reject every malformed text with one error that quotes the text and names the bad
 * field. PortNames turns a port number into a device: COMn on Windows; elsewhere the value of the
 * environment variable ZORVA_COMn when it is set and not empty, otherwise /dev/ttyS with the
 * number less one. A name pinned to a number replaces whatever it would otherwise stand for.
 */
#include "common/Error.h"
#include "port/PortNames.h"
#include "port/PortSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#ifndef _WIN32
// The process environment, handed to PortNames as a null-terminated array of "NAME=value" strings.
extern char** environ;
#endif

using zorva::LineSettings;
using zorva::parseSettings;
using zorva::PortName;
using zorva::PortNames;
using zorva::settingsText;

namespace {

struct GoodSettings {
    const char* text;
    const char* values; // as settingsText writes them back
    // "9600,e,8,2" counts 1 + 8 + 1 + 2 = 12 bits; "110,o,5,1" counts 1 + 5 + 1 + 1 = 8.
    int bitsPerChar;    // start bit, data bits, parity bit, stop bits
};

// Parity letters are taken in either case and written back in lower case, and a leading zero in
// the speed is dropped ("09600" becomes "9600"); in the data bits "08" is refused. Speeds from 1
// up to 4000000 are accepted.
TEST(PortSettings, AcceptsEveryValidFieldAndCountsTheBitsOfACharacter) {
    const GoodSettings cases[] = {
        {"9600,n,8,1", "9600,n,8,1", 10},
        {"19200,n,8,1", "19200,n,8,1", 10},
        {"300,n,8,1", "300,n,8,1", 10},
        {"9600,e,8,1", "9600,e,8,1", 11},
        {"9600,n,8,2", "9600,n,8,2", 11},
        {"9600,e,8,2", "9600,e,8,2", 12},
        {"2400,E,7,2", "2400,e,7,2", 11},
        {"110,o,5,1", "110,o,5,1", 8},
        {"115200,M,6,2", "115200,m,6,2", 10},
        {"57600,s,8,2", "57600,s,8,2", 12},
        {"4800,N,8,1", "4800,n,8,1", 10},
        // Rates the OS may take beyond the classic list, up to the limit.
        {"250000,n,8,1", "250000,n,8,1", 10},
        {"1,n,8,1", "1,n,8,1", 10},
        {"4000000,n,8,1", "4000000,n,8,1", 10},
        {"09600,n,8,1", "9600,n,8,1", 10},
    };
    for (const GoodSettings& c : cases) {
        SCOPED_TRACE(c.text);
        const LineSettings s = parseSettings(c.text);
        EXPECT_EQ(settingsText(s), c.values);
        EXPECT_EQ(s.bitsPerChar(), c.bitsPerChar);
    }
}

struct BadSettings {
    const char* text;
    const char* names; // the part the description must point at
};

// Blanks are not allowed anywhere: the text is stored and shown as typed, so
// it must be exactly what the port uses.
TEST(PortSettings, RejectsEveryMalformedTextNamingTheBadPart) {
    // A wrong number of fields or any separator other than a comma is reported as a shape error,
    // whatever the fields hold.
    const char* const shape = "separated by commas";
    const BadSettings cases[] = {
        {"", shape},
        {"9600", shape},
        {"9600,n,8", shape},
        {"9600,n,8,1,1", shape},
        {"9600;n;8;1", shape},
        {"abc,n,8,1", "speed"},
        {"0,n,8,1", "speed"},
        {"-9600,n,8,1", "speed"},
        {"+9600,n,8,1", "speed"},
        {"99999999999999999999,n,8,1", "speed"},
        {"4000001,n,8,1", "speed"},
        {",n,8,1", "speed"},
        {" 9600,n,8,1", "speed"},
        {"9600 ,n,8,1", "speed"},
        {"9600,x,8,1", "parity must be n, e, o, m or s"},
        {"9600,,8,1", "parity"},
        {"9600,nn,8,1", "parity"},
        {"9600, n,8,1", "parity"},
        {"9600,n,9,1", "data bits"},
        {"9600,n,4,1", "data bits"},
        {"9600,n,08,1", "data bits"},
        {"9600,n,,1", "data bits"},
        {"9600,n,8,3", "stop bits"},
        {"9600,n,8,0", "stop bits"},
        {"9600,n,8,1.5", "stop bits"},
        {"9600,n,8,", "stop bits"},
        {"9600,n,8,1 ", "stop bits"},
    };
    for (const BadSettings& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        try {
            parseSettings(c.text);
            // Reached only when the text was parsed without throwing.
            ADD_FAILURE() << "accepted";
        } catch (const zorva::Error& e) {
            // Every rejection carries the same error number and source, whichever field is wrong.
            EXPECT_EQ(e.number(), 380);
            EXPECT_EQ(e.source(), "MSComm1");
            // The description quotes the text exactly as given, so that blanks at either end can
            // be seen.
            EXPECT_NE(e.description().find(std::string("\"") + c.text + "\""), std::string::npos)
                << e.description();
            EXPECT_NE(e.description().find(c.names), std::string::npos) << e.description();
        }
    }
}

#ifndef _WIN32

struct DeviceCase {
    int n;
    std::map<std::string, std::string> env;
    std::string expected;
};

// Port n falls back to /dev/ttyS(n-1) when its variable is missing or empty. The variable's whole
// name must match: ZORVA_COM11 does nothing for port 1, and ZORVA_COM1 does nothing for port 2.
TEST(PortDevice, UsesTheVariableOfThatNumberWhenSetAndNotEmpty) {
    const DeviceCase cases[] = {
        {1, {}, "/dev/ttyS0"},
        {4, {}, "/dev/ttyS3"},
        {1, {{"ZORVA_COM1", "/dev/ttyUSB0"}}, "/dev/ttyUSB0"},
        {12, {{"ZORVA_COM12", "/dev/serial/by-id/usb-x-if00"}}, "/dev/serial/by-id/usb-x-if00"},
        {1, {{"ZORVA_COM1", ""}}, "/dev/ttyS0"},
        {2, {{"ZORVA_COM1", "/dev/ttyUSB0"}}, "/dev/ttyS1"},
        {1, {{"ZORVA_COM11", "/dev/ttyUSB0"}}, "/dev/ttyS0"},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE("COM" + std::to_string(c.n));
        // The environment as main has it.
        std::vector<std::string> entries;
        for (const auto& [name, value] : c.env)
            entries.push_back(name + "=" + value);
        std::vector<const char*> environment;
        for (const std::string& e : entries)
            environment.push_back(e.c_str());
        // The terminator that marks the end of the array, as in environ.
        environment.push_back(nullptr);
        EXPECT_EQ(PortNames(environment.data())(c.n).text(), c.expected);
    }
}

// Port 97 uses its variable while it has a value; set to empty, and then removed, it falls back to
// /dev/ttyS96.
TEST(PortDevice, ReadsTheProcessEnvironmentWithoutAnInjectedGetenv) {
    ASSERT_EQ(::setenv("ZORVA_COM97", "/dev/pts/42", 1), 0);
    EXPECT_EQ(PortNames(environ)(97).text(), "/dev/pts/42");
    ASSERT_EQ(::setenv("ZORVA_COM97", "", 1), 0);
    EXPECT_EQ(PortNames(environ)(97).text(), "/dev/ttyS96");
    ASSERT_EQ(::unsetenv("ZORVA_COM97"), 0);
    EXPECT_EQ(PortNames(environ)(97).text(), "/dev/ttyS96");
}

#else

TEST(PortDevice, IsTheComNameOnWindows) {
    EXPECT_EQ(PortNames()(1).text(), "COM1");
    EXPECT_EQ(PortNames()(12).text(), "COM12");
}

#endif

// Numbering starts at 1; 0 and below throw InvalidPortNumber with a description.
TEST(PortDevice, RejectsNumbersBelowOne) {
    for (const int n : {0, -1}) {
        SCOPED_TRACE(n);
        try {
            PortNames()(n);
            ADD_FAILURE() << "accepted";
        } catch (const zorva::Error& e) {
            EXPECT_EQ(e.number(), zorva::err::InvalidPortNumber);
            EXPECT_FALSE(e.description().empty());
        }
    }
}

} // namespace

namespace {

// zorva-transfer's --port: the name it gives stands for its number on every
// platform, Windows too, where a variable would change nothing.
TEST(PortNames, AGivenNameStandsForItsNumberOnEveryPlatform) {
    // Besides ZORVA_COM1, the environment holds names that are close to a port variable but not
    // one, and they must not be taken for port 1 or port 2.
    const char* const environment[] = {"PATH=/bin", "ZORVA_COM1=/dev/ttyUSB0",
                                       "ZORVA_COM01=/dev/not-one", "ZORVA_COM2X=/dev/not-two",
                                       nullptr};
    for (const char* given : {"/dev/ttyACM0", "\\\\.\\COM12", "rfc2217://mill-3.shop.lan:7001",
                              "tcp://[fd00::17]:7002"}) {
        SCOPED_TRACE(given);
        PortNames names(environment);
        // The pinned name wins over ZORVA_COM1 for port 1.
        names.pin(1, PortName(given));
        EXPECT_EQ(names(1), PortName(given));
        // A name counts as on the network exactly when it contains "://".
        EXPECT_EQ(names(1).onNetwork(), std::string(given).find("://") != std::string::npos);
#ifndef _WIN32
        // Pinning port 1 leaves port 2 on its fallback, untouched by ZORVA_COM2X.
        EXPECT_EQ(names(2).text(), "/dev/ttyS1");
#else
        EXPECT_EQ(names(2).text(), "COM2");
#endif
    }
}

} // namespace
