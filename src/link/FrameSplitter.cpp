#include "link/FrameSplitter.h"

#include <cstdio>

#include "link/Frames.h"

namespace zorva {

namespace {

// Long frames show this many bytes at their head and at their tail.
constexpr std::size_t HeadBytes = 16;
constexpr std::size_t TailBytes = 3;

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

} // namespace

std::vector<std::vector<std::uint8_t>> FrameSplitter::feed(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t at = 0;
    while (at < pending_.size()) {
        const auto rest = std::span<const std::uint8_t>(pending_).subspan(at);
        std::size_t size = 0;
        if (rest[0] != frame::Start) {
            // Bytes before the next start byte go as one piece.
            size = 1;
            while (size < rest.size() && rest[size] != frame::Start)
                ++size;
        } else {
            if (rest.size() < frame::HeaderBytes) break;
            size = static_cast<std::size_t>(frame::announcedSize(rest[1], 256 * rest[2] + rest[3]));
            if (rest.size() < size) break;
        }
        out.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(size));
        at += size;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

std::string describeFrame(std::span<const std::uint8_t> bytes) {
    const std::string size = std::to_string(bytes.size());
    if (bytes.empty() || bytes[0] != frame::Start)
        return size + " bytes before a start byte: " + hex(bytes);
    const std::string kind = bytes.size() > 1 ? kindOf(bytes[1]) : "frame";
    return kind + ", " + size + " bytes, check " + (checkPasses(bytes) ? "good" : "bad") + ": " +
           hex(bytes);
}

} // namespace zorva
