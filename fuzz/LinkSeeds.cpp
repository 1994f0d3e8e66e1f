// Writes the seed corpus of the link fuzz target: scripts of the main paths
// (connection, upload and save, download, NAK, time-outs, failed saves), so
// that fuzzing starts deep in the protocol. Run it after changing the script
// format: zorva-link-seeds fuzz/corpus/link

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "LinkScript.h"
#include "io/Dialogs.h"
#include "support/R74Model.h"

using namespace zorva;
using namespace zorva::fuzz;
using test::R74Model;

namespace {

// The ACK and NAK frames are built once and shared by every seed.
const std::vector<std::uint8_t> kAck = R74Model::ack();
const std::vector<std::uint8_t> kNak = R74Model::nak();

// Start-up, the first poll at 5 s answered, and a tick that enables the buttons.
LinkScript connected() {
    // waitMs(5010) is LongWait 49 plus Wait 0. The ACK then answers the first poll, and the 700 ms
    // leaves room for the tick that enables the buttons.
    LinkScript s;
    s.waitMs(5010).bytes(kAck).waitMs(700);
    return s;
}

LinkScript uploaded(FrameChoice frame) {
    LinkScript s = connected();
    // The frame arrives 500 ms after the click, in one step, and 1500 ms pass for the program to
    // handle it.
    s.clickUpload().waitMs(500).frame(frame).waitMs(1500);
    return s;
}

LinkScript downloadSent(FileChoice file) {
    LinkScript s = connected();
    // The file answer is queued before the click because the click's file dialog takes the next
    // queued answer.
    s.file(file).clickDownload().waitMs(500).waitMs(1500);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output folder; anything else prints the usage line and returns 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: zorva-link-seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // Creates the folder and its parents; an existing folder is kept.
    std::filesystem::create_directories(dir);

    // Each entry pairs a file name, without ".bin", with a function that builds a fresh script.
    const std::vector<std::pair<const char*, std::function<LinkScript()>>> seeds = {
        {"connect", connected},
        {"garbage-before-ack",
         [] {
             LinkScript s;
             // The same timing as connected, but the answer to the first poll arrives inside other
             // bytes in one Bytes step.
             return s.waitMs(5010)
                 .bytes({0x00, 0x13, 0xAA, 0x06, 0x00, 0x00, 0xFF, 0x50})
                 .waitMs(700);
         }},
        {"noise-then-ack",
         [] {
             LinkScript s = connected();
             // Noise longer than the receive buffer arrives after the connection, then ACKs 300 ms
             // and over 5 s later test that the link recovers.
             return s.frame(FrameChoice::Noise)
                 .waitMs(300)
                 .bytes(kAck)
                 .waitMs(5500)
                 .bytes(kAck)
                 .waitMs(300);
         }},
        {"upload-noise-repeat",
         [] {
             LinkScript s = connected();
             // The noise fails the upload. Yes then asks for a repeat, which is answered by an ACK
             // and a good data frame, and the result is saved.
             return s.clickUpload()
                 .waitMs(500)
                 .frame(FrameChoice::Noise)
                 .waitMs(1500)
                 .answer(vbYes)
                 .waitMs(5500)
                 .bytes(kAck)
                 .waitMs(1000)
                 .frame(FrameChoice::Data)
                 .waitMs(1500)
                 .file(FileChoice::SaveTarget)
                 .clickSave();
         }},
        {"bad-acks",
         [] {
             LinkScript s;
             // Two malformed answers to the first poll, each followed by a 300 ms pause, before
             // the real ACK.
             return s.waitMs(5010)
                 .bytes({0xAA, 0x06, 0x00, 0x01, 0xFF, 0x4F})
                 .waitMs(300)
                 .bytes({0xAA, 0x06, 0x00, 0x00, 0xFF, 0x51})
                 .waitMs(300)
                 .bytes(kAck)
                 .waitMs(700);
         }},
        // Frames the wire trace once split otherwise than the decoder.
        {"trace-unknown-type-before-ack",
         [] {
             return connected().bytes({0xAA, 0x41, 0xAA, 0x06, 0x00, 0x00, 0xFF, 0x50}).waitMs(700);
         }},
        {"trace-long-announcement-then-ack",
         [] {
             return connected()
                 .answer(vbNo)
                 .bytes({0xAA, 0x40, 0xFF, 0xFF, 0x00, 0x00, 0x12, 0x34})
                 .waitMs(1500)
                 .waitMs(5000)
                 .bytes(kAck)
                 .waitMs(700);
         }},
        {"trace-empty-data-frame",
         [] {
             LinkScript s = connected();
             s.clickUpload().waitMs(500);
             // An upload whose data frame is written out by hand, as one Bytes step, and then
             // saved.
             s.bytes({0xAA, 0x40, 0x00, 0x00, 0xFF, 0x16, 1,  2,  3,  4,  5, 6,
                      7,    8,    9,    10,   11,   12,   13, 14, 15, 16, 17});
             return s.waitMs(1500).file(FileChoice::SaveTarget).clickSave();
         }},
        {"upload-save",
         [] { return uploaded(FrameChoice::Data).file(FileChoice::SaveTarget).clickSave(); }},
        {"upload-real-frame",
         [] {
             // The data frame byte by byte, as the line brings it, with a pause
             // in the middle shorter than the completeness time-out.
             const auto frame = R74Model::dataFrame(R74Model::sampleProgram(3), 0x5A);
             LinkScript s = connected();
             s.clickUpload().waitMs(500);
             // The first 10000 bytes arrive, then the rest after 150 ms, a pause shorter than the
             // completeness time-out, then the result is saved.
             s.bytes({frame.begin(), frame.begin() + 10000}).waitMs(150);
             s.bytes({frame.begin() + 10000, frame.end()}).waitMs(2500);
             return s.file(FileChoice::SaveTarget).clickSave().waitMs(100);
         }},
        {"upload-save-fails-then-saves",
         [] {
             // Saves into a missing folder, then into the folder itself, and only then to a
             // writable file. Each failed save must leave the scratch files unchanged.
             return uploaded(FrameChoice::Data)
                 .file(FileChoice::MissingFolder)
                 .clickSave()
                 .file(FileChoice::Folder)
                 .clickSave()
                 .file(FileChoice::SaveTarget)
                 .clickSave();
         }},
        {"upload-save-cancelled", [] { return uploaded(FrameChoice::Data).clickSave(); }},
        {"upload-bad-check-repeat",
         [] {
             // A bad trailer is answered Yes to a repeat. After the next poll's ACK, a good frame
             // arrives.
             return uploaded(FrameChoice::DataBadCheck)
                 .answer(vbYes)
                 .waitMs(5500)
                 .bytes(kAck)
                 .waitMs(1200)
                 .frame(FrameChoice::Data)
                 .waitMs(1500);
         }},
        {"upload-short-no",
         [] { return uploaded(FrameChoice::DataShort).answer(vbNo).waitMs(600); }},
        {"upload-long", [] { return uploaded(FrameChoice::DataLong).waitMs(600); }},
        {"upload-nothing-comes",
         [] {
             LinkScript s = connected();
             // No frame follows the click, so the upload waits out its time-out; the queued No
             // declines the repeat.
             return s.clickUpload().answer(vbNo).waitMs(3000);
         }},
        {"download-ack",
         [] { return downloadSent(FileChoice::SendFile).bytes(kAck).answer(vbOK).waitMs(700); }},
        {"download-nak-repeat",
         [] {
             // The NAK is answered Yes to a repeat with the same file again, and an ACK frame then
             // ends the download.
             return downloadSent(FileChoice::SendFile)
                 .bytes(kNak)
                 .answer(vbYes)
                 .file(FileChoice::SendFile)
                 .waitMs(2500)
                 .frame(FrameChoice::Ack)
                 .waitMs(700);
         }},
        {"download-timeout-no",
         [] { return downloadSent(FileChoice::SendFile).answer(vbNo).waitMs(3000); }},
        {"download-short-file", [] { return downloadSent(FileChoice::ShortFile).waitMs(500); }},
        {"download-cancelled", [] { return downloadSent(FileChoice::Cancel).waitMs(500); }},
        {"download-writes-fail",
         [] {
             LinkScript s = connected();
             // Port writes start failing 600 ms into a download and stay failing.
             return s.file(FileChoice::SendFile)
                 .clickDownload()
                 .waitMs(600)
                 .writesFail()
                 .waitMs(1000);
         }},
        {"poll-writes-fail",
         [] {
             LinkScript s;
             // Writes fail across the first poll at 5 s and work again before the second, which
             // the ACK answers.
             return s.writesFail().waitMs(5100).writesFail().waitMs(5100).bytes(kAck).waitMs(700);
         }},
    };
    for (const auto& [name, make] : seeds) {
        // A copy, because the script is a temporary that ends with this statement.
        const std::vector<std::uint8_t> data = make().data();
        std::ofstream(dir / (std::string(name) + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    // Reports how many seed files were written and where.
    std::printf("%zu seeds written to %s\n", seeds.size(), dir.c_str());
    return 0;
}
