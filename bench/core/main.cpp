// zorva-bench-core: the core's figures, in virtual time, through App and the
// test fakes only. One line per figure, "name key=value ...", for
// bench/run.sh to put in its table.
//
//   receive   CPU time the receive poll spends on full data frames
//   download  a program frame at a line speed: time on the line, click to
//             the success message
//   upload    a data frame at a line speed: time on the line, click to the
//             Save button

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/LinkHarness.h"

using namespace zorva;
using test::Harness;
using test::LinkHarness;
using test::R74Model;
using test::TempDir;

namespace {

constexpr int DataFrameBytes = 21800;    // a data frame from the R74
constexpr int ProgramFrameBytes = 21799; // the program frame to the R74
constexpr double BitsPerByte = 10.0;     // start bit, 8 data bits, stop bit

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double physicalSeconds(int bytes, int baud) {
    return bytes * BitsPerByte / baud;
}

// Full data frames through the receive poll, one frame per poll as if it
// had all arrived since the last one, then the poll that decodes its header.
// Only those two polls are timed; the completeness test and the checksum
// run untimed after them, to prove that every frame was taken whole and
// decoded.
double receiveBytesPerSecond(int rounds, double minSecondsPerRound) {
    Harness h;
    h.app.load();
    LinkState& s = h.app.link().state();
    const std::vector<std::uint8_t> frame = R74Model::dataFrame(R74Model::sampleProgram(), 0x5A);
    if (static_cast<int>(frame.size()) != DataFrameBytes)
        throw std::runtime_error("the sample data frame is not 21800 bytes");

    std::vector<double> rates;
    for (int r = 0; r < rounds; ++r) {
        double spent = 0;
        long long bytes = 0;
        while (spent < minSecondsPerRound) {
            // Connected and idle: the state in which a data frame is acted on.
            s.SmazBuf();
            s.StavPr = 1;
            h.port.receive(frame);

            const double start = cpuSeconds();
            h.app.onTimer(TimerId::tmrPrijem); // takes the waiting bytes
            h.app.onTimer(TimerId::tmrPrijem); // nothing new: decodes the head frame
            spent += cpuSeconds() - start;
            bytes += DataFrameBytes;

            h.app.onTimer(TimerId::tmrMeziBajty); // complete: 7
            h.app.onTimer(TimerId::tmrSmycka);    // checksum good: 8
            if (s.BufPocet != DataFrameBytes || s.Delka != DataFrameBytes - 23 || s.StavPr != 8)
                throw std::runtime_error(
                    "a data frame was not received whole and verified (count " +
                    std::to_string(s.BufPocet) + ", length " + std::to_string(s.Delka) +
                    ", state " + std::to_string(s.StavPr) + ")");
        }
        rates.push_back(static_cast<double>(bytes) / spent);
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

bool usable(const Control& c) {
    return c.visible && c.enabled;
}

struct Transfer {
    double lineSeconds = 0;  // first byte of the frame on the line to its last
    double clickSeconds = 0; // the click to the result the operator sees
};

// PC -> R74: the program frame as the port puts it on the line. Each write's
// bytes leave back to back; the first starts size byte times before the
// write's last byte is done.
Transfer download(int baud) {
    LinkHarness h(baud);
    TempDir dir;
    const auto path = (dir / "send.R74").string();
    const std::vector<std::uint8_t> program = R74Model::sampleProgram(9);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(program.data()),
               static_cast<std::streamsize>(program.size()));

    const double byteUs = BitsPerByte * 1e6 / baud;
    double firstUs = -1;
    double lastUs = -1;
    int frameBytes = 0;
    auto r74Hears = h.port.onWrite;
    h.port.onWrite = [&](std::span<const std::uint8_t> bytes, double doneUs) {
        const bool header = bytes.size() >= 2 && bytes[0] == 0xAA && bytes[1] == 0x10;
        if (firstUs < 0 && header) firstUs = doneUs - static_cast<double>(bytes.size()) * byteUs;
        if (firstUs >= 0 && frameBytes < ProgramFrameBytes) {
            frameBytes += static_cast<int>(bytes.size());
            lastUs = doneUs;
        }
        r74Hears(bytes, doneUs);
    };

    h.connect();
    h.dialogs.files.push_back({path, {}});
    if (!h.runUntil([&] { return usable(h.form().cmbPCR74); }, 6000))
        throw std::runtime_error("the download button never became usable");
    const std::int64_t clickMs = h.clock.now();
    h.app.click(Command::cmbPCR74);
    if (!h.runUntil([&] { return !h.dialogs.boxes.empty(); }, 120'000))
        throw std::runtime_error("no message after the download");
    const std::string said = h.dialogs.boxes.back().text;
    if (said != "Data successfully transfered.")
        throw std::runtime_error("the download ended with \"" + said + "\"");
    if (frameBytes != ProgramFrameBytes || h.r74.programFrames.size() != 1)
        throw std::runtime_error("the R74 did not get one whole program frame");
    return {(lastUs - firstUs) / 1e6, static_cast<double>(h.clock.now() - clickMs) / 1000.0};
}

// R74 -> PC: the data frame as it arrives at the port, seen on every
// millisecond of virtual time. From the first arrival to the last, plus the
// first byte's own time, is the frame's time on the line, good to 1 ms.
Transfer upload(int baud) {
    LinkHarness h(baud);
    h.connect();
    if (!usable(h.form().cmbR74PC)) throw std::runtime_error("the upload button is not usable");

    std::int64_t firstMs = -1;
    std::int64_t lastMs = -1;
    int arrived = 0;
    auto r74Sends = h.clock.moved;
    h.clock.moved = [&](std::int64_t now) {
        const int before = h.port.InBufferCount();
        r74Sends(now);
        const int got = h.port.InBufferCount() - before;
        if (got <= 0 || arrived >= DataFrameBytes) return;
        if (firstMs < 0) firstMs = now;
        arrived += got;
        lastMs = now;
    };

    const std::int64_t clickMs = h.clock.now();
    h.app.click(Command::cmbR74PC);
    if (!h.runUntil([&] { return h.form().cmbUlozit.visible; }, 120'000))
        throw std::runtime_error("the Save button never showed");
    if (h.link().BufPocet != DataFrameBytes || h.link().StavPr != 8)
        throw std::runtime_error("the data frame was not received whole and verified");
    const double byteS = BitsPerByte / baud;
    return {static_cast<double>(lastMs - firstMs) / 1000.0 + byteS,
            static_cast<double>(h.clock.now() - clickMs) / 1000.0};
}

} // namespace

int main() {
    try {
        const double rate = receiveBytesPerSecond(5, 0.3);
        std::printf("receive bytes_per_s=%.0f mb_per_s=%.1f\n", rate, rate / 1e6);
        for (int baud : {9600, 19200, 115200}) {
            const Transfer d = download(baud);
            const double dPhys = physicalSeconds(ProgramFrameBytes, baud);
            std::printf("download baud=%d line_s=%.4f physical_s=%.4f gap_pct=%.3f click_s=%.3f\n",
                        baud, d.lineSeconds, dPhys, (d.lineSeconds - dPhys) / dPhys * 100.0,
                        d.clickSeconds);
            const Transfer u = upload(baud);
            const double uPhys = physicalSeconds(DataFrameBytes, baud);
            std::printf("upload baud=%d line_s=%.4f physical_s=%.4f gap_pct=%.3f click_s=%.3f\n",
                        baud, u.lineSeconds, uPhys, (u.lineSeconds - uPhys) / uPhys * 100.0,
                        u.clickSeconds);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorva-bench-core: %s\n", e.what());
        return 1;
    }
    return 0;
}
