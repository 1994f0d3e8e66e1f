#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "support/FakePort.h"
#include "support/VirtualClock.h"

namespace zorva::test {

// A scripted R74 on the far end of a FakePort, in virtual time. It answers
// polls with an ACK, an upload request with a data frame, and a program frame
// with ACK or NAK; every byte it sends arrives at the line rate. Its frames are
// built here from the byte layout, not with the program's own code.
class R74Model {
  public:
    R74Model(FakePort& port, VirtualClock& clock, int baud = 9600);

    // Behaviour.
    bool answerPolls = true;
    std::vector<std::uint8_t> pollAnswer = ack(); // what a poll is answered with
    int answerDelayMs = 20;                       // after the request's last byte
    int dataDelayMs = 0;                          // the data frame's, on top of it
    std::vector<std::uint8_t> beforeAck;          // garbage sent ahead of an ACK
    std::vector<std::uint8_t> beforeData;         // garbage sent ahead of a data frame
    std::vector<std::uint8_t> program;            // comment + image it sends when asked
    std::uint8_t furtherByte = 0x5A;              // the data frame's byte before the trailer
    enum class DataFault {
        None,
        OneShort,
        OneExtra,
        BadChecksum,
        Pause
    } dataFault = DataFault::None;
    int pauseAfterBytes = 1000;
    int pauseMs = 250;
    enum class Confirm { Ack, Nak, Silent } confirm = Confirm::Ack;
    // Random bytes a second on the line besides the answers, as a noisy line
    // brings them: between the answers and inside them.
    int noisePerSecond = 0;

    // What it saw.
    int polls = 0;
    int requests = 0;
    std::vector<std::vector<std::uint8_t>> programFrames; // each complete program frame

    // Queues bytes to arrive starting at startUs, one every byte time.
    void send(const std::vector<std::uint8_t>& bytes, double startUs);
    double byteUs() const { return 10.0 * 1e6 / baud_; }

    static std::vector<std::uint8_t> ack() { return {0xAA, 0x06, 0x00, 0x00, 0xFF, 0x50}; }
    static std::vector<std::uint8_t> nak() { return {0xAA, 0x07, 0x00, 0x00, 0xFF, 0x4F}; }
    // The frame with its 16-bit trailer appended: all bytes then sum to 0
    // modulo 65536.
    static std::vector<std::uint8_t> withTrailer(std::vector<std::uint8_t> frame);
    // A data frame for this comment + image, its checksum made good.
    static std::vector<std::uint8_t> dataFrame(const std::vector<std::uint8_t>& program,
                                               std::uint8_t further);
    // 16 comment bytes and an image of 21777 bytes, as a real program.
    static std::vector<std::uint8_t> sampleProgram(std::uint8_t seed = 1);

  private:
    void onWrite(std::span<const std::uint8_t> bytes, double doneUs);
    void deliver(std::int64_t nowMs);

    FakePort& port_;
    int baud_;
    std::vector<std::uint8_t> rx_;
    std::deque<std::pair<double, std::uint8_t>> pending_;
    double lineFreeAt_ = 0;
    double lastRxUs_ = 0;
    std::int64_t noiseUntilMs_ = 0;
    std::minstd_rand random_{7};
};

} // namespace zorva::test
