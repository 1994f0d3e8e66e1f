#pragma once

#include <array>
#include <cstdint>

namespace zorva {

// The link state record: the two state machines, their diagnostic copies and
// the receive buffer. One instance for the whole run; the state numbers are
// shown to the operator, so they are fixed values, not an enumeration.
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
    // Bytes were discarded since the buffer was last emptied.
    bool overflowed = false;

    // At the start of every sequencer tick: remember the state before the
    // latest change a tick noticed.
    void updateDiagnosticCopies();
};

} // namespace zorva
