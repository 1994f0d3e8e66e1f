#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorva::access {

// Counts one connection's bytes as they arrive, before the HTTP server reads
// them, and says when a request is too large, so that it can be refused
// before it is read whole: a head (request line and headers) longer than
// Limits::head, or a body whose Content-Length is over Limits::body, refused
// as soon as that header is in. A body must say its length: chunked bodies,
// which would have to be read to learn their size, are refused. Requests
// follow each other on a connection; after a protocol upgrade (a WebSocket)
// the bytes are no longer HTTP and are not counted.
class RequestSize {
  public:
    struct Limits {
        std::size_t head = 16 * 1024;
        std::size_t body = 64 * 1024;
    };

    RequestSize() = default;
    explicit RequestSize(Limits limits) : limits_(limits) {}

    // Takes the next bytes; 0 while all is well, else the status to refuse
    // with (400 a head it cannot read, 411 a chunked body, 413 a body too
    // large, 431 a head too large), and from then on the same.
    int take(std::string_view bytes);

  private:
    int headDone();
    Limits limits_;
    enum class State { Head, Body, Upgraded, Refused } state_ = State::Head;
    std::string head_;
    std::uint64_t bodyLeft_ = 0;
    int refusal_ = 0;
};

} // namespace zorva::access
