#include "link/LinkState.h"

#include <algorithm>
#include <limits>

namespace zorva {

void LinkState::SmazBuf() {
    // Bytes at BufPocet and above are 0 already: only the used part needs it.
    std::fill_n(BufPrijem.begin(), BufPocet, std::uint8_t{0});
    BufPocet = 0;
    overflowed = false;
    lost = 0;
}

// Fewer bytes held than dropped (a box closed after another handler emptied
// the buffer) leaves an empty buffer; the count never goes negative.
void LinkState::dropFront(int n) {
    const int held = BufPocet;
    const int keep = std::max(0, held - n);
    if (keep > 0) {
        std::copy_n(BufPrijem.begin() + n, keep, BufPrijem.begin());
    }
    std::fill(BufPrijem.begin() + keep, BufPrijem.begin() + held, std::uint8_t{0});
    BufPocet = static_cast<std::int16_t>(keep);
}

void LinkState::Posun1() {
    dropFront(1);
}

void LinkState::Posun6() {
    dropFront(6);
}

bool LinkState::append(std::uint8_t byte) {
    if (BufPocet >= BufSize) {
        overflowed = true;
        if (lost < std::numeric_limits<int>::max()) ++lost;
        return false;
    }
    BufPrijem[static_cast<std::size_t>(BufPocet)] = byte;
    ++BufPocet;
    return true;
}

void LinkState::updateDiagnosticCopies() {
    if (StavPrLast != StavPr) {
        StavPrOld = StavPrLast;
        StavPrLast = StavPr;
    }
    if (StavVyLast != StavVy) {
        StavVyOld = StavVyLast;
        StavVyLast = StavVy;
    }
}

} // namespace zorva
