#include "port/LineDrain.h"

#include <gtest/gtest.h>

namespace zorva {
namespace {

// 960 bytes written at once: the line carries them one after another, each
// with its start bit, data bits, parity bit and stop bits, and is done after
// 960 times that many bits at the set speed.
TEST(LineDrain, CarriesEachByteWithAllItsBits) {
    const struct {
        const char* settings;
        double seconds;
    } cases[] = {
        {"9600,n,8,1", 1.0}, {"9600,e,8,1", 1.1}, {"9600,n,8,2", 1.1},
        {"9600,e,8,2", 1.2}, {"4800,o,7,1", 2.0}, {"19200,n,8,1", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        LineDrain drain;
        drain.setLine(parseSettings(c.settings));
        drain.queue(960, 0);
        const double endUs = c.seconds * 1e6;
        EXPECT_EQ(drain.queued(endUs / 2), 480);
        EXPECT_EQ(drain.queued(endUs - 1), 1);
        EXPECT_EQ(drain.queued(endUs), 0);
    }
}

} // namespace
} // namespace zorva
