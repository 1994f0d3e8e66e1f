#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

// Which way a program travels.
enum class Direction {
    Receive, // R74 -> PC: an upload
    Send,    // PC -> R74: a download
};

// Why a transfer, or the line, gave out: a closed set.
enum class FailReason {
    NoAnswer,  // the machine did not answer in time
    Refused,   // the machine refused the program (NAK)
    Checksum,  // the program received was incomplete or failed its check
    PortLost,  // the port could not be opened or written, or went away
    FileError, // the file to send, or the file to save
};

// What the link was doing when it failed.
enum class FailedStep {
    Open,    // opening the port
    Poll,    // writing the keep-alive poll
    Request, // writing the upload request
    Choice,  // choosing and opening the file to send
    Sending, // streaming the program frame
    Answer,  // waiting for the machine's answer to a download: a NAK came first
    Save,    // saving the program received
    Line,    // the port closed itself: its device went away
};

struct Failure {
    FailedStep step = FailedStep::Line;
    FailReason reason = FailReason::PortLost;
    std::string detail; // in the words of the part that failed; may be empty
};

// How far a transfer has come.
struct Progress {
    int done = 0;     // bytes received, or the send file's position
    int expected = 0; // of a whole frame
    Direction direction = Direction::Receive;
    // Receiving: the bytes held of the data frame coming in, after whole
    // frames the decoder takes, and the size its header announces; 0 and 0
    // while none is coming. Noise makes no frame.
    int frameDone = 0;
    int frameSize = 0;
};

// A data frame taken in whole, and the program it carries.
struct ReceivedProgram {
    std::string comment;    // its 16 comment bytes, as the window shows them
    std::string_view bytes; // comment and image, as a saved file holds them; copy to keep
    bool checksumGood = false;
};

// A question for the operator: repeat the transfer that failed for this reason?
struct Question {
    Direction direction = Direction::Receive;
    FailReason reason = FailReason::Checksum;
};

// What a sequencer tick has just made possible for the operator: the transfer
// buttons usable, or the Save button shown.
enum class Ready { Transfer, Save };

// What happened on the link: the outcomes that every front end follows. Each
// is told when it happens, from inside the event that made it happen; a
// listener notes it and acts once that event is over.
class LinkOutcomes {
  public:
    virtual ~LinkOutcomes() = default;

    // The machine answered a poll.
    virtual void connected() {}
    // A poll went unanswered: told every 200 ms until an answer comes.
    virtual void disconnected() {}
    // Told at every tick that leaves it possible.
    virtual void ready(Ready) {}
    // The upload request goes out; the file to send is open.
    virtual void transferStarted(Direction) {}
    virtual void progress(const Progress&) {}
    // At the tick that checks a complete data frame.
    virtual void programReceived(const ReceivedProgram&) {}
    virtual void programSaved(const std::string& /*path*/) {}
    // At the tick after the machine's ACK.
    virtual void programConfirmed() {}
    virtual void failed(const Failure&) {}
    // Whether to repeat: yes or no, or nothing to leave the answer to the
    // operator at the window.
    virtual std::optional<bool> question(const Question&) { return std::nullopt; }
};

// What the window tells the operator about the line besides the outcomes.
enum class Notice {
    ReceiveOverflow,     // received bytes were lost
    WrongFirstCharacter, // bytes before a start byte were dropped
    WrongLength,         // an ACK with a length other than 0 was dropped
    BadAckChecksum,      // an ACK that failed its check was dropped
    Nak,                 // a NAK came for the program frame
    NakBeforeFrame,      // a NAK came before any program frame went
    WrongMessageCode,    // a frame of an unknown type: one byte was dropped
    WrongByteCount,      // the data frame ended with the wrong number of bytes
    TimeError,           // no answer to the program frame within 2 s
    DownloadLetGo,       // the program frame could not be finished
};

// The link's events: its outcomes, and the steps of its work that the window
// shows. A question gets an answer from whoever drives the link: no answer
// is No.
class LinkEvents : public LinkOutcomes {
  public:
    virtual void notice(Notice) {}
    // The header of a data frame was decoded: its length field.
    virtual void frameAnnounced(int /*length*/) {}
    // The header and the first bytes of the program frame went out: progress
    // that the window shows on its bar alone, where a burst's moves the
    // counter and the status too.
    virtual void frameBegun(const Progress&) {}
    // A sequencer tick begins, after the diagnostic copies.
    virtual void tick() {}
    // The tick acts on this receiver state (receiver::).
    virtual void receiverStep(std::uint8_t /*stavPr*/) {}
};

} // namespace zorva
