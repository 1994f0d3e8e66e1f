#include "link/FrameSplitter.h"

#include <algorithm>
#include <cstdio>

#include "link/Frames.h"
#include "timers/Timers.h"

namespace zorva {

namespace {

// Long frames show this many bytes at their head and at their tail.
constexpr std::size_t HeadBytes = 16;
constexpr std::size_t TailBytes = 3;

// The completeness test ends a data frame this long after its last bytes.
const std::int64_t CompletenessMs = Timers().interval(TimerId::tmrMeziBajty);

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes.size() > HeadBytes + TailBytes && i == HeadBytes) {
            text += " ...";
            i = bytes.size() - TailBytes;
        }
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", bytes[i]);
        if (!text.empty()) text += ' ';
        text += byte;
    }
    return text;
}

std::string kindOf(std::uint8_t type) {
    switch (type) {
    case frame::Poll:
        return "poll";
    case frame::Ack:
        return "ACK";
    case frame::Nak:
        return "NAK";
    case frame::Request:
        return "upload request";
    case frame::Program:
        return "program frame";
    case frame::Data:
        return "data frame";
    default: {
        char text[24];
        std::snprintf(text, sizeof text, "frame of type %02X", type);
        return text;
    }
    }
}

std::uint16_t lengthField(std::span<const std::uint8_t> f) {
    return static_cast<std::uint16_t>(256 * f[2] + f[3]);
}

// Bytes up to the next start byte after the first one, or all of them.
std::size_t runToNextStart(std::span<const std::uint8_t> rest) {
    const auto next = std::find(rest.begin() + 1, rest.end(), frame::Start);
    return static_cast<std::size_t>(next - rest.begin());
}

bool isDataFrame(std::span<const std::uint8_t> f) {
    return f.size() >= frame::ShortBytes && f[0] == frame::Start && f[1] == frame::Data;
}

} // namespace

std::size_t FrameSplitter::pieceSize(std::span<const std::uint8_t> rest) const {
    if (rest[0] != frame::Start) return runToNextStart(rest);
    if (direction_ == Direction::Sent) {
        if (rest.size() < frame::HeaderBytes) return 0;
        const auto size =
            static_cast<std::size_t>(frame::announcedSize(rest[1], lengthField(rest)));
        return rest.size() < size ? 0 : size;
    }
    // The decoder looks at nothing before it holds six bytes.
    if (rest.size() < frame::ShortBytes) return 0;
    switch (rest[1]) {
    case frame::Ack:
    case frame::Nak:
        return frame::ShortBytes;
    case frame::Data: {
        const auto size =
            static_cast<std::size_t>(frame::announcedSize(frame::Data, lengthField(rest)));
        return rest.size() < size ? 0 : size;
    }
    default:
        // It drops the start byte, and then the bytes before the next one.
        return runToNextStart(rest);
    }
}

FrameSplitter::Piece FrameSplitter::piece(std::span<const std::uint8_t> rest, std::size_t size,
                                          bool givenUp) const {
    const auto f = rest.first(size);
    const std::string bytes = std::to_string(size) + " bytes";
    std::string what;
    if (f[0] != frame::Start) {
        what = bytes + " before a start byte";
    } else if (direction_ == Direction::Sent) {
        what = kindOf(f[1]) + ", " + bytes + ", check " + (checkPasses(f) ? "good" : "bad");
    } else if (givenUp) {
        what = "data frame, " + std::to_string(size) + " of " +
               std::to_string(frame::announcedSize(frame::Data, lengthField(f))) +
               " bytes, incomplete";
    } else if (rest[1] == frame::Nak) {
        what = "NAK, " + bytes + ", not checked";
    } else if (rest[1] == frame::Ack && lengthField(f) != 0) {
        what = "ACK, " + bytes + ", wrong length " + std::to_string(lengthField(f));
    } else if (rest[1] == frame::Ack || rest[1] == frame::Data) {
        what = kindOf(rest[1]) + ", " + bytes + ", check " +
               (checkPasses(f, lengthField(f)) ? "good" : "bad");
    } else {
        // The decoder only drops it: no check.
        what = kindOf(rest[1]) + ", " + bytes;
    }
    return {{f.begin(), f.end()}, what + ": " + hex(f)};
}

std::vector<FrameSplitter::Piece> FrameSplitter::feed(std::span<const std::uint8_t> bytes,
                                                      std::int64_t atMs) {
    std::vector<Piece> out;
    // What is left over is at most one frame not yet whole. The link gives up
    // a data frame when the line has been quiet for the completeness test.
    if (direction_ == Direction::Received && isDataFrame(pending_) &&
        atMs - lastMs_ >= CompletenessMs) {
        out.push_back(piece(pending_, pending_.size(), true));
        pending_.clear();
    }
    if (bytes.empty()) return out;
    lastMs_ = atMs;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    while (at < pending_.size()) {
        const auto rest = std::span<const std::uint8_t>(pending_).subspan(at);
        const std::size_t size = pieceSize(rest);
        if (size == 0) break;
        out.push_back(piece(rest, size));
        at += size;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

} // namespace zorva
