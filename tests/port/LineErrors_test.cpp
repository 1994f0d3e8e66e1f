// ClearCommError's error flags as OnComm events, and what the program shows
// for each: only an overflow of the driver's receive queue is the receive
// buffer overflow of the status bar.

#include "port/LineErrors.h"

#include <gtest/gtest.h>

#include "io/SerialPort.h"
#include "support/RxHarness.h"

namespace zorva {
namespace {

struct LineErrorCase {
    const char* name;
    std::uint32_t errors;
    std::vector<int> events;
    bool overflowShown;
};

const LineErrorCase lineErrorCases[] = {
    {"none", 0, {}, false},
    {"receive queue overflow", lineError::RxOver, {comm::EventRxOver}, true},
    {"hardware overrun", lineError::Overrun, {comm::EventOverrun}, false},
    {"both, each told",
     lineError::RxOver | lineError::Overrun,
     {comm::EventRxOver, comm::EventOverrun},
     true},
    {"framing", lineError::Frame, {comm::EventFrame}, false},
    {"parity", lineError::RxParity, {comm::EventRxParity}, false},
    {"break", lineError::Break, {comm::EventBreak}, false},
    {"all at once, lost bytes first",
     lineError::Break | lineError::Frame | lineError::RxParity | lineError::Overrun,
     {comm::EventOverrun, comm::EventFrame, comm::EventRxParity, comm::EventBreak},
     false},
    // CE_TXFULL and CE_MODE: nothing the program could act on.
    {"others", 0x0100 | 0x8000, {}, false},
};

void PrintTo(const LineErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class LineErrors : public ::testing::TestWithParam<LineErrorCase> {};

TEST_P(LineErrors, EachFlagIsItsOwnEvent) {
    const LineErrorCase& c = GetParam();
    EXPECT_EQ(lineErrorEvents(c.errors), c.events);

    test::Rx r;
    const std::string before = r.status();
    for (const int event : lineErrorEvents(c.errors))
        r.app.onComm(event);
    EXPECT_EQ(r.status(), c.overflowShown ? r.label() + "  Receive buffer overflow. " : before);
}

INSTANTIATE_TEST_SUITE_P(Flags, LineErrors, ::testing::ValuesIn(lineErrorCases));

} // namespace
} // namespace zorva
