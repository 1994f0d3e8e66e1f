#include "port/LineDrain.h"

#include <cmath>

namespace zorva {

double LineDrain::queue(std::int64_t count, double nowUs) {
    if (count <= 0) return 0;
    const double idle = freeAtUs_ >= 0 && freeAtUs_ < nowUs ? nowUs - freeAtUs_ : 0;
    const double start = freeAtUs_ > nowUs ? freeAtUs_ : nowUs;
    freeAtUs_ = start + byteUs_ * static_cast<double>(count);
    return idle;
}

int LineDrain::queued(double nowUs) const {
    if (byteUs_ <= 0 || freeAtUs_ <= nowUs) return 0;
    // A byte that leaves exactly now has left; the tolerance keeps rounding
    // from counting it.
    return static_cast<int>(std::ceil((freeAtUs_ - nowUs) / byteUs_ - 1e-6));
}

} // namespace zorva
