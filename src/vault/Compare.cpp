/*
 * Compares two programs by their comments and their images, grouping each maximal run of differing
 * image positions into one range that carries a short hex view of each side.
 */
#include "vault/Compare.h"

#include <algorithm>

#include "vault/Program.h"

namespace zorva::vault {

Comparison comparePrograms(std::string_view a, std::string_view b) {
    Comparison c;
    c.commentA = commentText(a);
    c.commentB = commentText(b);
    const std::string_view ia = imageOf(a);
    const std::string_view ib = imageOf(b);
    c.imageBytesA = ia.size();
    c.imageBytesB = ib.size();
    const std::size_t longer = std::max(ia.size(), ib.size());
    const auto differs = [&](std::size_t i) {
        return i >= ia.size() || i >= ib.size() || ia[i] != ib[i];
    };
    // For images ABCD and AXC this gives the ranges {1, 1} and {3, 1}, the second with an empty b
    // because it starts past the shorter image, and 2 differing bytes.
    for (std::size_t i = 0; i < longer;) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < longer && differs(end))
            ++end;
        // At most ShownBytes from each side, or nothing when the range begins past that image's
        // end.
        const auto shown = [&](std::string_view image) {
            return i < image.size() ? hexBytes(image.substr(i, std::min(end - i, ShownBytes)))
                                    : std::string();
        };
        c.ranges.push_back({i, end - i, shown(ia), shown(ib)});
        c.differingBytes += end - i;
        i = end;
    }
    return c;
}

} // namespace zorva::vault
