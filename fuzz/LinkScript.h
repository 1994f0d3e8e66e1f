#pragma once

// A link script: what happens to the program, one step after another, in
// virtual time. The fuzzer writes scripts as bytes; the seed writer and the
// regression tests build them with LinkScript.
//
// Each step is one byte, its code modulo StepCount, followed by the bytes the
// step reads. A script that ends in the middle of a step ends there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorva::test {
template <class Config> struct BasicHarness;
class FakeConfig;
} // namespace zorva::test

namespace zorva::fuzz {

enum class Step : std::uint8_t {
    Bytes,         // n, then n + 1 bytes that arrive at the port
    Wait,          // t: (t + 1) x 10 ms pass
    LongWait,      // t: (t + 1) x 100 ms pass
    ClickUpload,   // the operator clicks "R74 -> PC"
    ClickDownload, // the operator clicks "PC -> R74"
    ClickSave,     // the operator clicks Save
    Answer,        // a: the next message box is answered OK, Yes or No (a mod 3)
    File,          // f: the next file dialog gets one of the scratch paths (FileChoice)
    Frame,         // k: a whole frame arrives (FrameChoice)
    WritesFail,    // writes to the port fail from now on, or work again
    StepCount
};

// Answers to a file dialog; all paths lie in the scratch folder.
enum class FileChoice : std::uint8_t {
    Cancel,
    SendFile,     // a whole program file
    ShortFile,    // a program file one byte short
    Missing,      // a file that does not exist
    Folder,       // the scratch folder itself
    SaveTarget,   // a file the program may write
    MissingFolder // a file in a folder that does not exist
};
inline constexpr int FileChoiceCount = 7;

// Frames too long for the fuzzer to find alone.
enum class FrameChoice : std::uint8_t {
    Ack,
    Nak,
    Data,         // the data frame of a whole program, checksum good
    DataShort,    // ... without its last byte
    DataLong,     // ... with one byte more
    DataBadCheck, // ... with a wrong trailer
    Noise,        // 30000 random bytes: more than the receive buffer holds
};
inline constexpr int FrameChoiceCount = 7;

// The virtual time one script may use: start-up, an upload and its repeat, or
// a download, a NAK and the repeat fit easily.
inline constexpr std::int64_t MaxScriptMs = 30'000;

// Builds scripts step by step.
class LinkScript {
  public:
    LinkScript& bytes(const std::vector<std::uint8_t>& b); // in chunks of at most 256
    LinkScript& waitMs(int ms);                            // rounded up to 10 ms
    LinkScript& clickUpload() { return op(Step::ClickUpload); }
    LinkScript& clickDownload() { return op(Step::ClickDownload); }
    LinkScript& clickSave() { return op(Step::ClickSave); }
    LinkScript& answer(int value); // vbOK, vbYes or vbNo
    LinkScript& file(FileChoice choice) {
        return op(Step::File, static_cast<std::uint8_t>(choice));
    }
    LinkScript& frame(FrameChoice choice) {
        return op(Step::Frame, static_cast<std::uint8_t>(choice));
    }
    LinkScript& writesFail() { return op(Step::WritesFail); }

    const std::vector<std::uint8_t>& data() const { return data_; }

  private:
    LinkScript& op(Step step);
    LinkScript& op(Step step, std::uint8_t argument);
    std::vector<std::uint8_t> data_;
};

// Runs one script against a fresh program wired to the fakes and the virtual
// clock. Aborts, with what went wrong on stderr, when the program breaks a rule
// of its own: a receive buffer out of bounds or with bytes past its count, a
// state number that cannot be, or "saved" told for a file that does not hold
// the program. watch, when given, is handed the program before it starts, to
// watch it run.
void runLinkScript(const std::uint8_t* data, std::size_t size,
                   const std::function<void(test::BasicHarness<test::FakeConfig>&)>& watch = {});

} // namespace zorva::fuzz
