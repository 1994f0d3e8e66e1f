// The wire trace against the decoder, on the link's corpus: each script runs
// as the fuzz target runs it, and what the port hands the link also goes
// through the trace's splitter, at the same moments. Every frame the decoder
// takes (an ACK it accepts, a NAK, a data frame that passed its check) must
// be a piece the trace names: at the same place in the stream, with the same
// bytes, described as taken.
//
//   trace_replay_link FILE_OR_FOLDER...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LinkScript.h"
#include "link/FrameSplitter.h"
#include "link/Frames.h"
#include "support/Harness.h"

namespace fs = std::filesystem;
using namespace zorva;

namespace {

// A frame the decoder took: where it began in the stream, and its size.
struct Taken {
    std::size_t at;
    std::size_t size;
    std::string kind; // how the trace must describe it
};

// Watches one script: mirrors which bytes of the stream the link's receive
// buffer holds, so that what the decoder takes from its head is known by its
// place in the stream.
class Watch {
  public:
    explicit Watch(test::Harness& h) : h_(h) {
        h.port.onInput = [this](const std::vector<std::uint8_t>& block) {
            for (auto& p : splitter_.feed(block, h_.clock.now())) {
                const std::size_t size = p.bytes.size();
                pieces_[traced_] = std::move(p);
                traced_ += size;
            }
            block_ = {stream_.size(), block.size()};
            stream_.insert(stream_.end(), block.begin(), block.end());
        };
        const auto fire = h.clock.fire;
        h.clock.fire = [this, fire](TimerId id) {
            follow(); // a click since the last event may have emptied the buffer
            const LinkState& s = h_.app.link().state();
            const int stavPr = s.StavPr;
            const std::size_t boxes = h_.dialogs.boxes.size();
            const std::size_t garbage = leadingGarbage();
            block_.reset();
            const std::size_t held = held_.size();
            fire(id);
            if (id == TimerId::tmrPrijem && !block_ && held_.size() >= garbage + 6 &&
                held - heldNow() == garbage + frame::ShortBytes &&
                h_.dialogs.boxes.size() == boxes) {
                const std::uint8_t type = stream_[held_[garbage + 1]];
                if (type == frame::Ack) take(garbage, frame::ShortBytes, "ACK");
                if (type == frame::Nak) take(garbage, frame::ShortBytes, "NAK");
            }
            if (stavPr == 7 && s.StavPr == 8)
                take(0, static_cast<std::size_t>(s.Delka) + frame::DataOverhead, "data frame");
            follow();
        };
    }

    // Every frame taken, compared with the trace; false with the reasons on
    // stderr when one is missing.
    bool check(const std::string& name) const {
        bool good = true;
        for (const Taken& t : taken_) {
            const auto p = pieces_.find(t.at);
            const std::string want =
                t.kind + ", " + std::to_string(t.size) +
                (t.kind == "NAK" ? " bytes, not checked: " : " bytes, check good: ");
            if (p != pieces_.end() && p->second.bytes.size() == t.size &&
                p->second.description.rfind(want, 0) == 0)
                continue;
            good = false;
            std::fprintf(stderr,
                         "%s: the decoder took a %s of %zu bytes at byte %zu; the trace has %s\n",
                         name.c_str(), t.kind.c_str(), t.size, t.at,
                         p == pieces_.end() ? "no piece there" : p->second.description.c_str());
        }
        return good;
    }
    std::size_t takenCount() const { return taken_.size(); }

  private:
    std::size_t heldNow() const { return static_cast<std::size_t>(h_.app.link().state().BufPocet); }

    // Brings the mirror up to the buffer: bytes read in the last event were
    // appended as far as they fit; anything else leaves from the head.
    void follow() {
        const std::size_t now = heldNow();
        if (block_ && now > held_.size()) {
            const std::size_t added = now - held_.size();
            for (std::size_t i = 0; i < added; ++i)
                held_.push_back(block_->first + i);
            block_.reset();
        }
        while (held_.size() > now)
            held_.pop_front();
    }

    // What the next idle poll drops before the first start byte, one byte always staying.
    std::size_t leadingGarbage() const {
        std::size_t g = 0;
        while (g + 1 < held_.size() && stream_[held_[g]] != frame::Start)
            ++g;
        return g;
    }

    void take(std::size_t from, std::size_t size, const char* kind) {
        // A frame made of bytes that were not next to each other on the line
        // is no frame the trace could show.
        std::size_t at = held_[from];
        for (std::size_t i = 1; i < size; ++i)
            if (held_[from + i] != at + i) at = SIZE_MAX;
        taken_.push_back({at, size, kind});
    }

    test::Harness& h_;
    FrameSplitter splitter_{FrameSplitter::Direction::Received};
    std::vector<std::uint8_t> stream_;                   // everything the port handed over
    std::map<std::size_t, FrameSplitter::Piece> pieces_; // by where they begin
    std::size_t traced_ = 0;
    std::deque<std::size_t> held_; // the stream offset of each byte in the buffer
    // The block read in the current event: where it begins, its size.
    std::optional<std::pair<std::size_t, std::size_t>> block_;
    std::vector<Taken> taken_;
};

bool replay(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> script(std::istreambuf_iterator<char>(in), {});
    std::unique_ptr<Watch> watch;
    fuzz::runLinkScript(script.data(), script.size(),
                        [&watch](test::Harness& h) { watch = std::make_unique<Watch>(h); });
    const bool good = watch->check(path.filename().string());
    std::printf("%s: %zu frames taken, %s\n", path.filename().c_str(), watch->takenCount(),
                good ? "all traced" : "MISSING FROM THE TRACE");
    return good;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::directory_iterator(argv[i]))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.push_back(argv[i]);
        }
    }
    std::sort(files.begin(), files.end());
    int bad = 0;
    for (const auto& f : files)
        bad += !replay(f);
    if (files.empty()) std::fprintf(stderr, "trace_replay_link: no scripts given\n");
    return files.empty() || bad > 0 ? 1 : 0;
}
