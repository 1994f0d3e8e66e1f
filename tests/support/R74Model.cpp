/*
 * Simulates the far end of the port. The constructor hooks the port's writes and closes and the
 * clock's moves. Each write from the PC is added to rx_ and parsed into polls, upload requests and
 * program frames. Each answer is scheduled by send as byte arrival times in pending_. deliver runs
 * on every clock move and passes the bytes whose time has come, plus any noise, to the port's
 * receive.
 */
#include "support/R74Model.h"

#include <algorithm>

#include "support/Noise.h"

namespace zorva::test {

R74Model::R74Model(FakePort& port, VirtualClock& clock, int baud) : port_(port), baud_(baud) {
    port_.baud = baud;
    port_.nowMs = [&clock] { return clock.now(); };
    port_.onWrite = [this](std::span<const std::uint8_t> b, double doneUs) { onWrite(b, doneUs); };
    // Trims the end of rx_, clamped so that a count larger than rx_ empties it rather than
    // wrapping the size.
    port_.onClose = [this](int unsent) {
        // Bytes still queued at the PC never reach the control.
        rx_.resize(rx_.size() -
                   std::min<std::size_t>(rx_.size(), static_cast<std::size_t>(unsent)));
    };
    // Each machine on the clock has its own model: each delivers in turn.
    clock.moved = [this, before = std::move(clock.moved)](std::int64_t now) {
        // Models created earlier on the same clock deliver before this one.
        if (before) before(now);
        deliver(now);
    };
    program = sampleProgram();
}

std::vector<std::uint8_t> R74Model::sampleProgram(std::uint8_t seed) {
    std::vector<std::uint8_t> p;
    const char* comment = "BRUS-\xC8\x8A"
                          "DLO 0042 ";
    for (int i = 0; i < 16; ++i)
        p.push_back(static_cast<std::uint8_t>(comment[i]));
    // The image bytes follow (i*7+seed) mod 256, so for seed 1 they start 1, 8, 15. With the 16
    // comment bytes the program is 21793 bytes long.
    for (int i = 0; i < 21777; ++i)
        p.push_back(static_cast<std::uint8_t>((i * 7 + seed) % 256));
    return p;
}

std::vector<std::uint8_t> R74Model::dataFrame(const std::vector<std::uint8_t>& program,
                                              std::uint8_t further) {
    // The length counts the image only: for a sampleProgram of 21793 bytes it is 21777, sent high
    // byte first as 0x55, 0x11.
    const auto delka = static_cast<unsigned>(program.size() - 16);
    std::vector<std::uint8_t> f{0xAA, 0x40, static_cast<std::uint8_t>(delka >> 8),
                                static_cast<std::uint8_t>(delka & 0xFF)};
    f.insert(f.end(), program.begin(), program.end());
    f.push_back(further);
    return withTrailer(f);
}

std::vector<std::uint8_t> R74Model::withTrailer(std::vector<std::uint8_t> f) {
    unsigned sum = 0;
    for (auto b : f)
        sum += b;
    // The trailer, read as one 16-bit value with the high byte first, brings the byte sum to a
    // multiple of 65536. For example, the ACK's first four bytes sum to 0xB0, so t is 0xFF50. The
    // outer modulo gives 0, not 65536, when the sum is already a multiple.
    const unsigned t = (65536 - sum % 65536) % 65536;
    f.push_back(static_cast<std::uint8_t>(t >> 8));
    f.push_back(static_cast<std::uint8_t>(t & 0xFF));
    return f;
}

void R74Model::send(const std::vector<std::uint8_t>& bytes, double startUs) {
    // Bytes queue behind what this model has already scheduled, one byteUs apart; at 9600 baud
    // that is about 1041.7 µs each.
    double t = std::max(startUs, lineFreeAt_);
    for (auto b : bytes) {
        t += byteUs();
        pending_.emplace_back(t, b);
    }
    lineFreeAt_ = t;
}

void R74Model::deliver(std::int64_t nowMs) {
    std::vector<std::uint8_t> arrived;
    while (!pending_.empty() && pending_.front().first <= static_cast<double>(nowMs) * 1000.0) {
        arrived.push_back(pending_.front().second);
        pending_.pop_front();
    }
    if (noisePerSecond > 0 && nowMs > noiseUntilMs_) {
        // Noise is worked out from rounded-down totals, so fractions carry over between moves. At
        // 3 bytes a second, moves to 200 ms and then 400 ms add 0 bytes and then 1.
        const auto n = static_cast<std::size_t>(nowMs * noisePerSecond / 1000 -
                                                noiseUntilMs_ * noisePerSecond / 1000);
        const auto bytes = noise(n, random_);
        arrived.insert(arrived.end(), bytes.begin(), bytes.end());
    }
    noiseUntilMs_ = nowMs;
    if (!arrived.empty()) port_.receive(arrived);
}

void R74Model::onWrite(std::span<const std::uint8_t> bytes, double doneUs) {
    // Like the real control, forget a frame whose bytes stopped coming.
    const double firstByteUs = doneUs - static_cast<double>(bytes.size()) * byteUs();
    // A gap of more than 0.5 s between the end of the last write and the first byte of this one
    // drops the partial frame.
    if (!rx_.empty() && firstByteUs - lastRxUs_ > 500'000.0) rx_.clear();
    lastRxUs_ = doneUs;
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    const double answerAt = doneUs + answerDelayMs * 1000.0;
    while (!rx_.empty()) {
        // Bytes ahead of an 0xAA start byte are skipped one at a time.
        if (rx_[0] != 0xAA) {
            rx_.erase(rx_.begin());
            continue;
        }
        if (rx_.size() < 2) return;
        const std::uint8_t type = rx_[1];
        if (type == 0x10) {
            // The checksum below adds the last two bytes as 256*high+low, so a good frame totals a
            // multiple of 65536.
            if (rx_.size() < 21799) return;
            std::vector<std::uint8_t> frame(rx_.begin(), rx_.begin() + 21799);
            rx_.erase(rx_.begin(), rx_.begin() + 21799);
            programFrames.push_back(frame);
            unsigned sum = 0;
            for (int i = 0; i < 21797; ++i)
                sum += frame[static_cast<std::size_t>(i)];
            sum += 256u * frame[21797] + frame[21798];
            const bool good = sum % 65536 == 0;
            // Silent answers neither. Nak answers NAK even to a good frame.
            if (confirm == Confirm::Ack && good) send(ack(), answerAt);
            if (confirm == Confirm::Nak || (confirm == Confirm::Ack && !good)) {
                send(nak(), answerAt);
            }
            continue;
        }
        // Any other type is taken as a 6-byte frame and removed whole; a type that is neither a
        // poll nor a request is simply dropped.
        if (rx_.size() < 6) return;
        rx_.erase(rx_.begin(), rx_.begin() + 6);
        if (type == 0x05) {
            ++polls;
            if (!answerPolls) continue;
            auto reply = beforeAck;
            reply.insert(reply.end(), pollAnswer.begin(), pollAnswer.end());
            send(reply, answerAt);
        } else if (type == 0x20) {
            ++requests;
            // The data frame waits dataDelayMs longer than a poll answer does.
            const double answerAt = doneUs + (answerDelayMs + dataDelayMs) * 1000.0;
            auto f = dataFrame(program, furtherByte);
            switch (dataFault) {
            case DataFault::None:
                break;
            case DataFault::OneShort:
                f.pop_back();
                break;
            case DataFault::OneExtra:
                f.push_back(0x00);
                break;
            case DataFault::BadChecksum:
                f.back() ^= 0x01;
                break;
            // Sends the first pauseAfterBytes bytes, then the rest pauseMs after the head's last
            // byte, without beforeData; continue then goes on parsing rx_.
            case DataFault::Pause: {
                const std::vector<std::uint8_t> head(f.begin(), f.begin() + pauseAfterBytes);
                const std::vector<std::uint8_t> tail(f.begin() + pauseAfterBytes, f.end());
                send(head, answerAt);
                send(tail, lineFreeAt_ + pauseMs * 1000.0);
                continue;
            }
            }
            send(beforeData, answerAt);
            send(f, answerAt);
        }
    }
}

} // namespace zorva::test
