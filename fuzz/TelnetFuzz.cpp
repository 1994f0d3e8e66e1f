// libFuzzer target: what a device server sends to the telnet client. Whatever
// it is, the client does not crash; it reads the same however the bytes are
// cut into reads; its data is never more than came in; what it answers is
// pure telnet (another client finds no data in it); and any program bytes,
// escaped and read back, come out as they went in, with nothing to answer.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "netport/ComPortClient.h"

namespace {

using namespace zorva;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "telnet: %s\n", what);
    std::abort();
}

struct Read {
    Bytes data;
    Bytes reply;
};

Read readInTwo(const Bytes& in, std::size_t cut) {
    ComPortClient client;
    client.start();
    client.setLine({9600, 'n', 8, 1});
    Read r;
    client.receive({in.data(), cut}, r.data, r.reply);
    client.receive({in.data() + cut, in.size() - cut}, r.data, r.reply);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes in(data, data + size);
    const Read whole = readInTwo(in, size);
    const Read cut = readInTwo(in, size == 0 ? 0 : data[0] % size);
    if (whole.data != cut.data || whole.reply != cut.reply)
        broken("reads differently when cut in two");
    if (whole.data.size() > size) broken("more data out than bytes in");

    ComPortClient peer;
    Read echo;
    peer.receive(whole.reply, echo.data, echo.reply);
    if (!echo.data.empty()) broken("an answer carries data");

    Bytes escaped;
    ComPortClient::escape(in, escaped);
    ComPortClient client;
    Read back;
    client.receive(escaped, back.data, back.reply);
    if (back.data != in || !back.reply.empty()) broken("escaped data reads back differently");
    return 0;
}
