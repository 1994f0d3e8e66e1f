// libFuzzer target: what a device server sends to the telnet client. Whatever
// it is, the client does not crash; it reads the same however the bytes are
// cut into reads; its data is never more than came in, and none comes before
// the server has agreed; what it answers is pure telnet (another client finds
// no data in it); a refusal is told and stays; and any program bytes, escaped
// and read back by a client the server has agreed with, come out as they went
// in, with nothing to answer.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "netport/ComPortClient.h"

namespace {

using namespace zorva;
using Bytes = std::vector<std::uint8_t>;
using Agreement = ComPortClient::Agreement;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "telnet: %s\n", what);
    std::abort();
}

const LineSettings kLine = parseSettings("9600,e,8,2");

struct Read {
    Bytes data;
    Bytes reply;
    Agreement agreement = Agreement::Waiting;
};

Read readInTwo(const Bytes& in, std::size_t cut) {
    ComPortClient client;
    client.start(kLine);
    Read r;
    client.receive({in.data(), cut}, r.data, r.reply);
    const Agreement first = client.agreement();
    if (first == Agreement::Waiting && !r.data.empty()) broken("data before the agreement");
    client.receive({in.data() + cut, in.size() - cut}, r.data, r.reply);
    r.agreement = client.agreement();
    if (first == Agreement::Refused && r.agreement != Agreement::Refused)
        broken("a refusal was taken back");
    if (r.agreement == Agreement::Refused && client.refusal().empty())
        broken("a refusal that says nothing");
    return r;
}

// A client with the server's agreement to everything, for 9600,e,8,2.
ComPortClient agreed() {
    ComPortClient client;
    client.start(kLine);
    const Bytes yes = {0xFF, 0xFD, 0x2C, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF,
                       0xFA, 0x2C, 0x65, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0, 0xFF,
                       0xFA, 0x2C, 0x66, 0x08, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x67,
                       0x03, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x68, 0x02, 0xFF, 0xF0};
    Bytes data, reply;
    client.receive(yes, data, reply);
    if (client.agreement() != Agreement::Agreed) broken("the agreement is not taken");
    return client;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes in(data, data + size);
    const Read whole = readInTwo(in, size);
    const Read cut = readInTwo(in, size == 0 ? 0 : data[0] % size);
    if (whole.data != cut.data || whole.reply != cut.reply || whole.agreement != cut.agreement)
        broken("reads differently when cut in two");
    if (whole.data.size() > size) broken("more data out than bytes in");

    ComPortClient peer = agreed();
    Read echo;
    peer.receive(whole.reply, echo.data, echo.reply);
    if (!echo.data.empty()) broken("an answer carries data");

    Bytes escaped;
    ComPortClient::escape(in, escaped);
    ComPortClient client = agreed();
    Read back;
    client.receive(escaped, back.data, back.reply);
    if (back.data != in || !back.reply.empty()) broken("escaped data reads back differently");
    return 0;
}
