/*
 * Builds link scripts as bytes and runs them against the whole program, wired to fakes and a
 * virtual clock, aborting when the program breaks a rule of its own. LinkScript appends step codes
 * and their argument bytes. runLinkScript reads them back one step at a time into port bytes,
 * clock advances, clicks, queued dialog answers and canned frames, all fed to a Harness placed
 * afresh in fixed static storage. After every step the link state is checked against its allowed
 * ranges, and each Save click is checked against the scratch files. The scratch folder is static
 * and shared across runs: each run resets it, and the program files are rewritten only after a run
 * that showed a "saved" box.
 */
#include "LinkScript.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <random>

#include "Scratch.h"
#include "support/Harness.h"
#include "support/R74Model.h"

namespace zorva::fuzz {

namespace fs = std::filesystem;
using test::R74Model;

// Each Step value lies below StepCount, so the reader's modulo maps the byte back to the same
// step.
LinkScript& LinkScript::op(Step step) {
    data_.push_back(static_cast<std::uint8_t>(step));
    return *this;
}

// The argument byte follows its step code directly, which is where arg() in runLinkScript looks
// for it.
LinkScript& LinkScript::op(Step step, std::uint8_t argument) {
    op(step);
    data_.push_back(argument);
    return *this;
}

LinkScript& LinkScript::bytes(const std::vector<std::uint8_t>& b) {
    // One argument byte encodes n + 1 bytes, so a Bytes step carries at most 256 of them. For
    // example, 600 bytes become chunks of 256, 256 and 88, with arguments 255, 255 and 87.
    for (std::size_t at = 0; at < b.size(); at += 256) {
        const std::size_t n = std::min<std::size_t>(256, b.size() - at);
        op(Step::Bytes, static_cast<std::uint8_t>(n - 1));
        data_.insert(data_.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return *this;
}

LinkScript& LinkScript::waitMs(int ms) {
    // Counts in 10 ms units, rounded up. LongWait takes whole tenths of 100 ms while 100 or more
    // units remain, and Wait takes the rest. For example, 5010 ms is 501 units: LongWait 49 gives
    // 5000 ms and leaves 1 unit, then Wait 0 gives 10 ms. A value of 0 ms or less writes no step.
    for (int tenths = (ms + 9) / 10; tenths > 0;) {
        if (tenths >= 100) {
            const int n = std::min(tenths / 10, 256);
            op(Step::LongWait, static_cast<std::uint8_t>(n - 1));
            tenths -= n * 10;
        } else {
            op(Step::Wait, static_cast<std::uint8_t>(tenths - 1));
            tenths = 0;
        }
    }
    return *this;
}

LinkScript& LinkScript::answer(int value) {
    // Writes the argument so that the reader's a % 3 gets it back: 1 is Yes and 2 is No. Any value
    // other than vbYes or vbNo becomes 0, which the reader answers as OK.
    return op(Step::Answer, static_cast<std::uint8_t>(value == vbYes ? 1 : value == vbNo ? 2 : 0));
}

namespace {

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "link script: %s\n", what.c_str());
    // The abort is what the fuzzer records as a finding; the line on stderr says which rule broke.
    std::abort();
}

std::optional<std::string> readFile(const fs::path& path) {
    std::error_code ec;
    // A folder, a missing path or a file that will not open all give nullopt, so a before/after
    // comparison can tell "absent" from "empty".
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    // Opened at the end (ate), so tellg gives the size for the buffer before reading from the
    // start.
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // trunc makes a shorter write replace the whole old content.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

const std::vector<std::uint8_t>& sendProgram() {
    // Built on the first call and kept for every later run.
    static const std::vector<std::uint8_t> p = R74Model::sampleProgram(11);
    return p;
}

// The scratch files every script starts from.
struct ScratchFiles {
    fs::path dir = scratchDir();
    // The entries follow FileChoice's order, so a choice's value indexes its path; index 0 is
    // Cancel and has no path.
    fs::path paths[FileChoiceCount] = {{},
                                       dir / "send.R74",
                                       dir / "short.R74",
                                       dir / "missing.R74",
                                       dir / "folder",
                                       dir / "saved.R74",
                                       dir / "no-such-folder" / "saved.R74"};

    const fs::path& operator[](FileChoice c) const { return paths[static_cast<int>(c)]; }

    // Only what a script may have changed is put back: a save can create or
    // replace any file it was pointed at.
    void reset(bool rewrite) {
        std::error_code ec;
        // ec swallows failures: removing a file that is not there, or creating a folder that
        // already exists, is not an error here.
        if (rewrite) {
            writeFile((*this)[FileChoice::SendFile], sendProgram());
            // The whole program minus its last byte, for FileChoice::ShortFile.
            std::vector<std::uint8_t> shorter(sendProgram().begin(), sendProgram().end() - 1);
            writeFile((*this)[FileChoice::ShortFile], shorter);
            fs::create_directory((*this)[FileChoice::Folder], ec);
        }
        fs::remove((*this)[FileChoice::Missing], ec);
        fs::remove((*this)[FileChoice::SaveTarget], ec);
    }
};

// What a whole frame on the line looks like.
std::vector<std::uint8_t> cannedFrame(FrameChoice choice) {
    // Built once; every Data variant below starts from a copy of this frame.
    static const std::vector<std::uint8_t> data =
        R74Model::dataFrame(R74Model::sampleProgram(5), 0x5A);
    std::vector<std::uint8_t> f;
    switch (choice) {
    case FrameChoice::Ack:
        return R74Model::ack();
    case FrameChoice::Nak:
        return R74Model::nak();
    case FrameChoice::Data:
        return data;
    case FrameChoice::DataShort:
        return {data.begin(), data.end() - 1};
    case FrameChoice::DataLong:
        f = data;
        f.push_back(0x00);
        return f;
    case FrameChoice::DataBadCheck:
        f = data;
        // Flips the lowest bit of the last byte, so the frame's length is right but its trailer is
        // wrong.
        f.back() ^= 0x01;
        return f;
    case FrameChoice::Noise: {
        // The fixed seed makes every Noise frame the same bytes, so a finding replays exactly.
        std::minstd_rand random(74);
        f.resize(30'000);
        for (auto& b : f)
            b = static_cast<std::uint8_t>(random());
        return f;
    }
    }
    // Reached only for a value outside the seven choices; it gives an empty frame.
    return f;
}

void checkState(const LinkState& s) {
    // BufPocet must lie within 0..BufSize. StavPr must not be above 10 or equal to 4, StavVy must
    // not be above 8, and Pozadavek must be 0 or 32.
    if (s.BufPocet < 0 || s.BufPocet > LinkState::BufSize)
        broken("BufPocet " + std::to_string(s.BufPocet) + " outside 0..25001");
    if (s.StavPr > 10 || s.StavPr == 4) broken("StavPr " + std::to_string(s.StavPr));
    if (s.StavVy > 8) broken("StavVy " + std::to_string(s.StavVy));
    if (s.Pozadavek != 0 && s.Pozadavek != 32) broken("Pozadavek " + std::to_string(s.Pozadavek));
}

void checkBufferTail(const LinkState& s) {
    // Every byte from the count to the buffer's end must be 0. This runs once, after the last
    // step.
    for (int i = s.BufPocet; i < LinkState::BufSize; ++i)
        if (s.BufPrijem[static_cast<std::size_t>(i)] != 0)
            broken("byte " + std::to_string(i) + " past the count " + std::to_string(s.BufPocet) +
                   " is not 0");
}

// The operator clicks Save. Told "saved": the file holds exactly the program
// that passed its check (the comment and image of the data frame at the head
// of the buffer), or, when the click came in another state, at least exists.
// Told anything else: a file that was there is as it was.
void clickSave(test::Harness& h, const ScratchFiles& files) {
    const std::string saved = "Data saved into file ";
    const std::size_t boxes = h.dialogs.boxes.size();
    const Control& button = h.app.form1().cmbUlozit;
    // A click is still sent. Only new boxes, from index boxes on, are checked for a "saved" text.
    if (!button.visible || !button.enabled) {
        // A button the operator cannot see or use does nothing.
        h.app.click(Command::cmbUlozit);
        for (std::size_t b = boxes; b < h.dialogs.boxes.size(); ++b)
            if (h.dialogs.boxes[b].text.rfind(saved, 0) == 0) broken("a hidden Save button saved");
        return;
    }
    const LinkState& s = h.app.link().state();
    std::optional<std::string> program;
    // The expected content is taken only in StavPr 8. It is Delka + 16 bytes from offset 4, and
    // only if that slice fits the buffer: Delka 100 needs 120 <= BufSize. Otherwise only the
    // file's existence is checked.
    if (s.StavPr == 8 && 4 + s.Delka + 16 <= LinkState::BufSize)
        program.emplace(reinterpret_cast<const char*>(s.BufPrijem.data()) + 4,
                        static_cast<std::size_t>(s.Delka) + 16);
    std::optional<std::string> before[FileChoiceCount];
    // A snapshot of every scratch file except Cancel's empty path, taken before the click.
    for (int c = 1; c < FileChoiceCount; ++c)
        before[c] = readFile(files.paths[c]);

    h.app.click(Command::cmbUlozit);

    // Only boxes from this click count, and the first "saved" one decides. Its text after the
    // prefix is the path that must now hold the program, while every other scratch file stays as
    // it was.
    for (std::size_t b = boxes; b < h.dialogs.boxes.size(); ++b) {
        const std::string& text = h.dialogs.boxes[b].text;
        if (text.rfind(saved, 0) != 0) continue;
        const fs::path path = text.substr(saved.size());
        const std::optional<std::string> now = readFile(path);
        if (!now || (program && *now != *program))
            broken("told \"" + text + "\" but the file holds " +
                   (now ? std::to_string(now->size()) : std::string("no")) +
                   " bytes instead of the program of " +
                   (program ? std::to_string(program->size()) : std::string("?")) + " received");
        for (int c = 1; c < FileChoiceCount; ++c)
            if (files.paths[c] != path && readFile(files.paths[c]) != before[c])
                broken("saving to " + path.string() + " changed " + files.paths[c].string());
        return;
    }
    // With no "saved" box, no scratch file may have changed at all.
    for (int c = 1; c < FileChoiceCount; ++c)
        if (readFile(files.paths[c]) != before[c])
            broken("a save that was not told changed " + files.paths[c].string());
}

bool savedAnything(const test::Harness& h) {
    // Scans every box of the run; the result decides whether the next run rewrites the program
    // files.
    for (const MessageBox& box : h.dialogs.boxes)
        if (box.text.rfind("Data saved into file ", 0) == 0) return true;
    return false;
}

// What a script did, for whoever reproduces a finding or writes a seed.
void trace(const test::Harness& h) {
    const LinkState& s = h.app.link().state();
    std::fprintf(stderr, "at %lld ms: StavPr %d, StavVy %d, BufPocet %d, status \"%s\"\n",
                 static_cast<long long>(h.clock.now()), s.StavPr, s.StavVy, s.BufPocet,
                 h.status().c_str());
    for (const MessageBox& box : h.dialogs.boxes)
        std::fprintf(stderr, "  box: %s\n", box.text.c_str());
}

// Every script gets a program of its own, built in the same place each time:
// a fresh heap block of this size costs more than a short script.
class FreshHarness {
  public:
    // Placement new into one static block, so only one FreshHarness may live at a time. Copying is
    // deleted because two copies would destroy the same Harness.
    FreshHarness() : h_(new (storage()) test::Harness()) {}
    ~FreshHarness() { std::destroy_at(h_); }
    FreshHarness(const FreshHarness&) = delete;
    FreshHarness& operator=(const FreshHarness&) = delete;
    test::Harness* operator->() const { return h_; }
    test::Harness& operator*() const { return *h_; }

  private:
    static void* storage() {
        alignas(test::Harness) static unsigned char bytes[sizeof(test::Harness)];
        return bytes;
    }
    test::Harness* h_;
};

} // namespace

void runLinkScript(const std::uint8_t* data, std::size_t size,
                   const std::function<void(test::Harness&)>& watch) {
    // Static across runs. rewrite starts true, so the first run writes the program files.
    static ScratchFiles files;
    static bool rewrite = true;
    files.reset(rewrite);

    FreshHarness h;
    h->config.language = 1;
    h->port.keepWrites = false;
    // Language and port behaviour are set before watch and load, so both see them.
    if (watch) watch(*h);
    h->app.load();

    std::size_t at = 0;
    auto arg = [&](std::uint8_t& value) {
        // A script that runs out of bytes mid-step gets false here and the step does nothing.
        if (at >= size) return false;
        value = data[at++];
        return true;
    };
    auto pass = [&](std::int64_t ms) {
        // Clamped so the clock never passes MaxScriptMs. At 29,950 ms, Wait 9 (100 ms) advances
        // only 50 ms, and the loop then stops.
        h->clock.advance(std::min(ms, MaxScriptMs - h->clock.now()));
    };

    std::uint8_t a = 0;
    while (at < size && h->clock.now() < MaxScriptMs) {
        // For example, byte 23 is 23 % 10 = 3, ClickUpload.
        const auto step = static_cast<Step>(data[at++] % static_cast<int>(Step::StepCount));
        switch (step) {
        case Step::Bytes: {
            if (!arg(a)) break;
            // Clamped to the bytes left: argument 255 with 20 bytes remaining delivers 20.
            const std::size_t n = std::min<std::size_t>(a + 1u, size - at);
            h->port.receive(std::vector<std::uint8_t>(data + at, data + at + n));
            at += n;
            break;
        }
        case Step::Wait:
            if (arg(a)) pass((a + 1) * 10);
            break;
        case Step::LongWait:
            if (arg(a)) pass((a + 1) * 100);
            break;
        case Step::ClickUpload:
            h->app.click(Command::cmbR74PC);
            break;
        case Step::ClickDownload:
            h->app.click(Command::cmbPCR74);
            break;
        case Step::ClickSave:
            clickSave(*h, files);
            break;
        case Step::Answer:
            if (arg(a))
                h->dialogs.answers.push_back({a % 3 == 0 ? vbOK : a % 3 == 1 ? vbYes : vbNo, {}});
            break;
        case Step::File:
            if (arg(a)) {
                const auto choice = static_cast<FileChoice>(a % FileChoiceCount);
                if (choice == FileChoice::Cancel)
                    h->dialogs.files.push_back({std::nullopt, {}});
                else
                    h->dialogs.files.push_back({files[choice].string(), {}});
            }
            break;
        case Step::Frame:
            if (arg(a))
                h->port.receive(cannedFrame(static_cast<FrameChoice>(a % FrameChoiceCount)));
            break;
        case Step::WritesFail:
            h->port.failWrites = !h->port.failWrites;
            break;
        // Unreachable, since the modulo is below StepCount.
        case Step::StepCount:
            break;
        }
        checkState(h->app.link().state());
    }
    checkBufferTail(h->app.link().state());
    // Only a run that saved may have replaced a program file, so only then does the next run write
    // them again.
    rewrite = savedAnything(*h);
    if (std::getenv("ZORVA_LINK_TRACE")) trace(*h);
}

} // namespace zorva::fuzz
