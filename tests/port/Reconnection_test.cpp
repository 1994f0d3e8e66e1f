#include "port/ReconnectingPort.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/FakePort.h"
#include "support/LinkHarness.h"

namespace zorva {
namespace {

using test::FakePort;
using test::LinkHarness;

const std::uint8_t Byte[] = {0x13};

// Whether the write after a lost device opens the port again, by what
// happened in between.
TEST(Reconnection, TheWriteAfterALostDeviceOpensThePortAgainUnlessTheProgramTookOver) {
    struct Case {
        const char* what;
        std::function<void(FakePort&, ReconnectingPort&)> meanwhile;
        bool reopens;
    };
    const Case cases[] = {
        {"nothing", [](FakePort&, ReconnectingPort&) {}, true},
        {"the name may stand for another device now",
         [](FakePort& fake, ReconnectingPort&) { fake.reopenAllowed = false; }, false},
        {"the program closed the port",
         [](FakePort&, ReconnectingPort& p) { p.setPortOpen(false); }, false},
        {"the program renumbered the port",
         [](FakePort&, ReconnectingPort& p) { p.setCommPort(2); }, false},
        {"a write while the device was still gone",
         [](FakePort& fake, ReconnectingPort& p) {
             fake.portExists = [](int) { return false; };
             EXPECT_THROW(p.Output(Byte), Error);
             fake.portExists = [](int n) { return n >= 1 && n <= 4; };
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePort fake;
        ReconnectingPort port(fake);
        int lost = 0;
        port.OnComm = [&](int commEvent) { lost += commEvent == comm::EventLost; };
        port.setPortOpen(true);
        fake.loseDevice();
        EXPECT_EQ(lost, 1); // passed on
        c.meanwhile(fake, port);
        if (c.reopens) {
            EXPECT_NO_THROW(port.Output(Byte));
            EXPECT_TRUE(port.PortOpen());
            EXPECT_EQ(fake.written, std::vector<std::uint8_t>{0x13});
        } else {
            EXPECT_THROW(port.Output(Byte), Error);
            EXPECT_FALSE(port.PortOpen());
        }
    }
}

// The whole program in virtual time: an adapter pulled out while connected is
// told once, and once it is back the next keep-alive poll opens the port again
// and the link comes back, with no help from the operator.
TEST(Reconnection, APulledAdapterPluggedInAgainIsUsedAtTheNextPoll) {
    LinkHarness h;
    h.connect();
    h.port.portExists = [](int) { return false; };
    h.port.loseDevice();
    ASSERT_TRUE(h.runUntil([&] { return h.status() == h.label() + " No connection "; }, 6000));
    const std::size_t boxes = h.dialogs.boxes.size();
    EXPECT_GE(boxes, 1u);

    h.port.portExists = [](int n) { return n == 1; };
    const int opens = h.port.opens;
    ASSERT_TRUE(h.runUntil([&] { return h.status() == h.label() + " In connection "; }, 11'000));
    EXPECT_EQ(h.port.opens, opens + 1);
    EXPECT_TRUE(h.port.PortOpen());
    EXPECT_EQ(h.link().StavPr, 1);
}

} // namespace
} // namespace zorva
