// libFuzzer target: the whole core driven by a link script (LinkScript.h).

#include "LinkScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorva::fuzz::runLinkScript(data, size);
    return 0;
}
