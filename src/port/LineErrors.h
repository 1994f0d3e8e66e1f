#pragma once

#include <cstdint>
#include <vector>

namespace zorva {

// ClearCommError's error flags, with the values of <windows.h>.
namespace lineError {
inline constexpr std::uint32_t RxOver = 0x0001;   // CE_RXOVER: the driver's input buffer
inline constexpr std::uint32_t Overrun = 0x0002;  // CE_OVERRUN: the UART's
inline constexpr std::uint32_t RxParity = 0x0004; // CE_RXPARITY
inline constexpr std::uint32_t Frame = 0x0008;    // CE_FRAME
inline constexpr std::uint32_t Break = 0x0010;    // CE_BREAK
} // namespace lineError

// The OnComm events that ClearCommError's error flags stand for, each flag
// its own, lost bytes first. Only the overflow of the receive queue is the
// program's receive buffer overflow; a hardware overrun has a code of its own.
std::vector<int> lineErrorEvents(std::uint32_t errors);

} // namespace zorva
