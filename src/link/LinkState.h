#pragma once

#include <array>
#include <cstdint>

namespace zorva {

// StavPr: the receiver's states (an upload, R74 -> PC). The diagnostics view
// shows the numbers, so they are fixed values; 4 never occurs.
namespace receiver {
inline constexpr std::uint8_t Idle = 0;        // no answer from the R74 since the last reset
inline constexpr std::uint8_t Connected = 1;   // the R74 answers the poll; a request may go out
inline constexpr std::uint8_t RequestSent = 2; // the upload request went out
inline constexpr std::uint8_t Announced = 3;   // the upload is announced; still waiting
inline constexpr std::uint8_t Receiving = 5;   // the data frame is coming in
inline constexpr std::uint8_t WrongCount = 6;  // it ended with the wrong number of bytes
inline constexpr std::uint8_t Complete = 7;    // it is complete; its check is to be made
inline constexpr std::uint8_t Received = 8;    // verified: the program waits to be saved
inline constexpr std::uint8_t Repeating = 9;   // the request is armed again, the buffer emptied
inline constexpr std::uint8_t Failed = 10;     // the operator is asked whether to repeat
} // namespace receiver

// StavVy: the transmitter's states (a download, PC -> R74); fixed values too.
namespace transmitter {
inline constexpr std::uint8_t Idle = 0;      // no download
inline constexpr std::uint8_t Asked = 1;     // asked for: the next tick asks for the file
inline constexpr std::uint8_t FileOpen = 2;  // the pump sends the header and the first bytes
inline constexpr std::uint8_t Streaming = 3; // the pump sends the file in bursts
inline constexpr std::uint8_t LastByte = 4;  // the last file byte and the trailer are to go
inline constexpr std::uint8_t Waiting = 5;   // the frame is sent; waiting for the answer
inline constexpr std::uint8_t Confirmed = 6; // ACK: the download succeeded
inline constexpr std::uint8_t Refused = 7;   // NAK
inline constexpr std::uint8_t TimedOut = 8;  // no answer in time
} // namespace transmitter

// The link state record: the two state machines, their diagnostic copies and
// the receive buffer. One for each machine, for the whole run; the state
// numbers are shown to the operator, so they are fixed values (named above).
struct LinkState {
    static constexpr int BufSize = 25001;

    std::uint8_t StavPr = 0;     // receiver (upload) state: 0..10, never 4
    std::uint8_t StavVy = 0;     // transmitter (download) state: 0..8
    std::uint8_t StavPrLast = 0; // receiver state the previous sequencer tick saw
    std::uint8_t StavPrOld = 0;  // receiver state before its latest change a tick saw
    std::uint8_t StavVyLast = 0; // transmitter state the previous sequencer tick saw
    std::uint8_t StavVyOld = 0;  // transmitter state before its latest change a tick saw

    // The receive buffer, oldest byte first; bytes at BufPocet and above are always 0.
    std::array<std::uint8_t, BufSize> BufPrijem{};
    std::int16_t BufPocet = 0; // bytes held in BufPrijem

    std::uint16_t Delka = 0;    // length field of the head frame as last decoded
    std::uint8_t Pozadavek = 0; // 32 while an upload request waits to be sent
    std::int16_t Pozice = 0;    // next 1-based send-file position
    std::int32_t KSuma = 0;     // running sum of the outgoing program frame

    // Empties the buffer: all bytes 0, count 0.
    void SmazBuf();
    // Drops the first byte (one byte of garbage before a start byte).
    void Posun1();
    // Drops the first six bytes (one short frame).
    void Posun6();
    // Drops the first n bytes, keeping the order of the rest and zeroing the
    // places they vacate. Fewer than n held leaves an empty buffer.
    void dropFront(int n);

    // Appends one received byte. A full buffer holds no more: the byte is
    // discarded, overflowed is set and false returned, so nothing is ever
    // written past its end.
    bool append(std::uint8_t byte);
    // Bytes were discarded since the buffer was last emptied, and how many:
    // they came after the last byte held.
    bool overflowed = false;
    int lost = 0;

    // At the start of every sequencer tick: remember the state before the
    // latest change a tick noticed.
    void updateDiagnosticCopies();
};

} // namespace zorva
