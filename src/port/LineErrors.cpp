/*
 * Turns an error flag word into events in table order, one per set flag: 0x000A (Overrun and
 * Frame) gives EventOverrun, then EventFrame; other bits are ignored, zero gives none.
 */
#include "port/LineErrors.h"

#include "io/SerialPort.h"

namespace zorva {

std::vector<int> lineErrorEvents(std::uint32_t errors) {
    static constexpr struct {
        std::uint32_t flag;
        int event;
    } events[] = {
        {lineError::RxOver, comm::EventRxOver}, {lineError::Overrun, comm::EventOverrun},
        {lineError::Frame, comm::EventFrame},   {lineError::RxParity, comm::EventRxParity},
        {lineError::Break, comm::EventBreak},
    };
    std::vector<int> out;
    for (const auto& e : events)
        if (errors & e.flag) out.push_back(e.event);
    return out;
}

} // namespace zorva
