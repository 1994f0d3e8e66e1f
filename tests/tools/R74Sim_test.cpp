// The R74 simulator's frames and protocol engine, in virtual time.

#include "r74sim/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>

using namespace r74sim;

namespace {

// Builds bytes from hexadecimal tokens separated by whitespace, such as "AA 05". Each token is
// parsed in base 16.
Bytes hx(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

const Bytes kPollFrame = hx("AA 05 00 00 FF 51");
const Bytes kRequestFrame = hx("AA 20 00 00 FF 36");
const Bytes kAckFrame = hx("AA 06 00 00 FF 50");
const Bytes kNakFrame = hx("AA 07 00 00 FF 4F");

// The long-frame rule worked out here, apart from the code under test.
bool sumsToZero(const Bytes& frame) {
    unsigned sum = 0;
    for (std::size_t i = 0; i + 2 < frame.size(); ++i)
        sum += frame[i];
    // The last two bytes are read as one big-endian 16-bit number and added to the sum of every
    // byte before them. The frame is good when that total is a multiple of 65536.
    sum += 256u * frame[frame.size() - 2] + frame[frame.size() - 1];
    return sum % 65536 == 0;
}

Bytes fileOf(const std::string& comment, const Bytes& image) {
    // The comment comes first, then the image. The data frame's length field counts the file's
    // bytes past the first sixteen, which in these tests is the comment.
    Bytes file(comment.begin(), comment.end());
    file.insert(file.end(), image.begin(), image.end());
    return file;
}

// Keeps the actions of one kind in their original order.
std::vector<Action> ofKind(const std::vector<Action>& actions, Action::Kind kind) {
    std::vector<Action> found;
    for (const Action& action : actions)
        if (action.kind == kind) found.push_back(action);
    return found;
}

bool logged(const std::vector<Action>& actions, const std::string& part) {
    // True when any action's text contains part, whatever the action's kind.
    for (const Action& action : actions)
        if (action.text.find(part) != std::string::npos) return true;
    return false;
}

// "ACK DATA" for the answers sent, by their type byte.
std::string answerTypes(const std::vector<Action>& actions) {
    std::string types;
    for (const Action& send : ofKind(actions, Action::Kind::Send)) {
        // A send shorter than two bytes, or with an unlisted type byte at index 1, shows as "?".
        std::string type = send.bytes.size() < 2    ? "?"
                           : send.bytes[1] == kAck  ? "ACK"
                           : send.bytes[1] == kNak  ? "NAK"
                           : send.bytes[1] == kData ? "DATA"
                                                    : "?";
        types += (types.empty() ? "" : " ") + type;
    }
    return types;
}

EngineConfig configFor(std::vector<std::string> args) {
    // The first argument is taken as the LINK, so parseOptions does not refuse the fault options
    // for a missing LINK.
    args.insert(args.begin(), "/tmp/r74");
    Options options = parseOptions(args);
    EngineConfig config;
    // Only the answer delay and the fault settings are copied from the options. The program stays
    // as EngineConfig leaves it.
    config.answerDelayMs = options.answerDelayMs;
    config.fault = options.fault;
    config.faultCount = options.faultCount;
    config.faultEvery = options.faultEvery;
    return config;
}

// ---------------------------------------------------------------------------
// Frames

TEST(R74SimFrames, ShortFramesAreTheKnownBytes) {
    struct Case {
        std::uint8_t type;
        const char* bytes;
    } cases[] = {
        {kPoll, "AA 05 00 00 FF 51"},
        {kRequest, "AA 20 00 00 FF 36"},
        {kAck, "AA 06 00 00 FF 50"},
        {kNak, "AA 07 00 00 FF 4F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Each known type must produce exactly these six bytes, and the short-frame check must
        // accept them.
        EXPECT_EQ(shortFrame(c.type), hx(c.bytes));
        EXPECT_TRUE(shortFrameGood(hx(c.bytes)));
    }
}

TEST(R74SimFrames, ShortRuleRefusesABadCheckByteOrSize) {
    for (const char* bytes :
         {"AA 06 00 00 FF 51", "AA 06 00 00 FF 4F", "AA 06 00 00 FF", "AA 06 00 00 FF 50 00"}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(shortFrameGood(hx(bytes)));
    }
}

TEST(R74SimFrames, TrailerMakesTheSumZero) {
    struct Case {
        std::uint16_t sum;
        std::uint16_t trailer;
    } cases[] = {{0x1234, 0xEDCC}, {0x0001, 0xFFFF}, {0x0000, 0x0000}, {0xFFFF, 0x0001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sum);
        EXPECT_EQ(trailerFor(c.sum), c.trailer);
    }
}

TEST(R74SimFrames, ProgramFrameOfZeroFileBytesEndsInFED0) {
    Bytes frame = programFrame(Bytes(kProgramFileSize, 0x00));
    // A program frame is a four-byte header, the 21793-byte file and a two-byte trailer: 21799
    // bytes.
    ASSERT_EQ(frame.size(), 21799u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), hx("AA 10 55 21"));
    // With an all-zero file, the sum is the header alone: 0xAA + 0x10 + 0x55 + 0x21 = 0x130. The
    // trailer is 0x10000 - 0x130 = 0xFED0.
    EXPECT_EQ(Bytes(frame.end() - 2, frame.end()), hx("FE D0"));
    EXPECT_TRUE(longFrameGood(frame));

    frame[1000] = 0x01;
    // Changing one body byte breaks the sum, so the long-frame check must refuse it.
    EXPECT_FALSE(longFrameGood(frame));
    // A file one byte short of kProgramFileSize is refused rather than framed.
    EXPECT_THROW(programFrame(Bytes(kProgramFileSize - 1, 0x00)), std::invalid_argument);
}

TEST(R74SimFrames, DataFrameOfOneImageByteHas24Bytes) {
    Bytes file = fileOf("COMMENT 16 BYTES", {0x7E});
    Bytes frame = dataFrame(file);
    // A header of 4 bytes, 17 file bytes and 3 more bytes after the file: 24. The length field
    // holds 17 - 16 = 1.
    ASSERT_EQ(frame.size(), 24u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), hx("AA 40 00 01"));
    // The file sits right after the header, at bytes 4 to 20.
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.begin() + 21), file);
    EXPECT_TRUE(sumsToZero(frame));
    EXPECT_TRUE(longFrameGood(frame));
}

TEST(R74SimFrames, DataFrameCarriesOnlyProgramsThatFitItsLengthField) {
    struct Case {
        std::size_t fileSize;
        std::optional<std::size_t> frameSize; // none: refused
        const char* header;
    } cases[] = {
        {16, std::nullopt, ""},        {17, 24, "AA 40 00 01"},   {21793, 21800, "AA 40 55 11"},
        {65551, 65558, "AA 40 FF FF"}, {65552, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSize);
        Bytes file(c.fileSize, 0xAA);
        // programSizeProblem returns an empty text exactly for the sizes dataFrame accepts.
        EXPECT_EQ(programSizeProblem(c.fileSize).empty(), c.frameSize.has_value());
        if (!c.frameSize) {
            EXPECT_THROW(dataFrame(file), std::invalid_argument);
            continue;
        }
        Bytes frame = dataFrame(file);
        EXPECT_EQ(frame.size(), *c.frameSize);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), hx(c.header));
        EXPECT_TRUE(sumsToZero(frame));
    }
}

TEST(R74SimFrames, DemoProgramIsAFullProgramWithStartBytesInItsImage) {
    Bytes demo = demoProgram();
    ASSERT_EQ(demo.size(), kProgramFileSize);
    EXPECT_EQ(std::string(demo.begin(), demo.begin() + 16), "ZORVA DEMO 0001 ");
    // The image past the 16-byte comment contains the start byte, so a receiver must not treat
    // every start byte as the beginning of a frame.
    EXPECT_NE(std::find(demo.begin() + 16, demo.end(), kStartByte), demo.end());
    // A second call gives the same bytes.
    EXPECT_EQ(demoProgram(), demo);
}

// ---------------------------------------------------------------------------
// Engine: the three frames of the PC

TEST(R74SimEngine, PollIsAnsweredWithAnAckAfterTheAnswerDelay) {
    // The answer delay is passed along in the send action instead of being waited out by the
    // engine. The time given to onBytes has no effect on the delay.
    for (std::int64_t delay : {0, 20, 75}) {
        SCOPED_TRACE(delay);
        EngineConfig config;
        config.answerDelayMs = delay;
        Engine engine(config);
        std::vector<Action> actions = engine.onBytes(kPollFrame, 1000);
        std::vector<Action> sends = ofKind(actions, Action::Kind::Send);
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].bytes, kAckFrame);
        EXPECT_EQ(sends[0].delayMs, delay);
        EXPECT_TRUE(logged(actions, "<- poll AA 05 00 00 FF 51"));
        EXPECT_TRUE(logged(actions, "-> ACK AA 06 00 00 FF 50"));
    }
}

TEST(R74SimEngine, UploadRequestIsAnsweredWithTheProgramInADataFrame) {
    EngineConfig config;
    // The program is a 16-byte comment and 7 image bytes. Some of the image bytes look like frame
    // bytes, and they must travel as plain data.
    config.program = fileOf("PROGRAM COMMENT.", Bytes{0xAA, 0x05, 0x00, 0xFF, 0x13, 0x40, 0x10});
    Engine engine(config);
    std::vector<Action> sends = ofKind(engine.onBytes(kRequestFrame, 0), Action::Kind::Send);
    ASSERT_EQ(sends.size(), 1u);
    const Bytes& frame = sends[0].bytes;
    // 23 file bytes plus 7 give 30, the length logged. The header's length field is 23 - 16 = 7.
    ASSERT_EQ(frame.size(), config.program.size() + 7);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), hx("AA 40 00 07"));
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.end() - 3), config.program);
    EXPECT_TRUE(sumsToZero(frame));
    // The default answer delay of 20 ms, since the config only sets the program.
    EXPECT_EQ(sends[0].delayMs, 20);
    EXPECT_EQ(sends[0].text, "-> data frame 30 bytes (Delka 7)");
}

TEST(R74SimEngine, ProgramFrameIsStoredAndConfirmedOnlyWhenItsTrailerChecks) {
    Bytes file = demoProgram();
    Bytes good = programFrame(file);
    Bytes badTrailer = good;
    badTrailer.back() ^= 0x01;
    Bytes badBody = good;
    badBody[500] ^= 0x80;
    // A program frame whose length field is 1, with a single body byte and a trailer made to fit.
    // Only the length rule can refuse it.
    Bytes shortLength = hx("AA 10 00 01 42");
    shortLength.push_back(0x00);
    shortLength.push_back(0x00);
    std::uint16_t trailer = trailerFor(static_cast<std::uint16_t>(0xAA + 0x10 + 0x01 + 0x42));
    shortLength[5] = static_cast<std::uint8_t>(trailer >> 8);
    shortLength[6] = static_cast<std::uint8_t>(trailer);

    struct Case {
        const char* name;
        Bytes frame;
        bool stored;
        Bytes answer;
    } cases[] = {
        {"good", good, true, kAckFrame},
        {"bad trailer", badTrailer, false, kNakFrame},
        {"changed byte", badBody, false, kNakFrame},
        {"length field not 21793", shortLength, false, kNakFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine{EngineConfig{}};
        std::vector<Action> actions = engine.onBytes(c.frame, 0);
        std::vector<Action> stores = ofKind(actions, Action::Kind::Store);
        std::vector<Action> sends = ofKind(actions, Action::Kind::Send);
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].bytes, c.answer);
        // A stored frame yields the file without its header and trailer. Every refused frame
        // stores nothing and gets a NAK.
        ASSERT_EQ(stores.size(), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(stores[0].bytes, file);
            EXPECT_EQ(stores[0].text, "<- program frame 21799 bytes, trailer good");
            // Stored before it is confirmed.
            EXPECT_EQ(actions.back().kind, Action::Kind::Send);
        }
    }
}

TEST(R74SimEngine, ProgramFrameArrivingInManyPiecesIsOneFrame) {
    Bytes frame = programFrame(demoProgram());
    Engine engine{EngineConfig{}};
    std::vector<Action> all;
    std::int64_t now = 0;
    // The frame is fed in pieces of 250 bytes, 10 ms apart, well under the 500 ms after which a
    // partial frame is dropped.
    for (std::size_t at = 0; at < frame.size(); at += 250, now += 10) {
        std::size_t end = std::min(frame.size(), at + 250);
        std::vector<Action> actions = engine.onBytes(ByteView(frame).subspan(at, end - at), now);
        all.insert(all.end(), actions.begin(), actions.end());
    }
    EXPECT_EQ(ofKind(all, Action::Kind::Store).size(), 1u);
    // The pieces must produce a single store and a single ACK: no answer for any partial piece.
    EXPECT_EQ(answerTypes(all), "ACK");
}

// ---------------------------------------------------------------------------
// Engine: faults

std::optional<Action> onlySend(const std::vector<Action>& actions) {
    std::vector<Action> sends = ofKind(actions, Action::Kind::Send);
    // A fault must never produce two answers to one frame. No send gives nullopt, as with silent
    // or no-confirm.
    EXPECT_LE(sends.size(), 1u) << "more than one answer";
    if (sends.empty()) return std::nullopt;
    return sends[0];
}

void expectNormal(const std::optional<Action>& answer, const Action& normal) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, normal.bytes);
    EXPECT_EQ(answer->delayMs, normal.delayMs);
    // pauseAfter of 0 is taken as no pause within the answer.
    EXPECT_EQ(answer->pauseAfter, 0u);
}

TEST(R74SimEngine, EveryFaultChangesItsAnswerAndOnlyThatOne) {
    const Bytes program = programFrame(demoProgram());
    using Check = std::function<void(const std::optional<Action>& faulty, const Action& normal)>;
    auto isBytes = [](const char* bytes) -> Check {
        return [bytes](const std::optional<Action>& faulty, const Action&) {
            ASSERT_TRUE(faulty);
            EXPECT_EQ(faulty->bytes, hx(bytes));
        };
    };
    const Check none = [](const std::optional<Action>& faulty, const Action&) {
        EXPECT_FALSE(faulty);
    };

    struct Case {
        const char* fault;
        // Each fault is paired with an input whose answer it must change and a frame it must leave
        // alone. For example, silent drops the ACK to a poll but still answers an upload request.
        Bytes input;     // the frame whose answer the fault changes
        Bytes untouched; // a frame whose answer it leaves alone
        Check check;
    } cases[] = {
        {"silent", kPollFrame, kRequestFrame, none},
        {"delay:300", kPollFrame, program,
         [](const std::optional<Action>& faulty, const Action& normal) {
             ASSERT_TRUE(faulty);
             EXPECT_EQ(faulty->bytes, normal.bytes);
             EXPECT_EQ(faulty->delayMs, 300);
         }},
        {"garbage", kPollFrame, program, isBytes("00 13 AA 06 00 00 FF 50")},
        {"ack-length", kPollFrame, kRequestFrame, isBytes("AA 06 00 01 FF 4F")},
        {"ack-length", program, kRequestFrame, isBytes("AA 06 00 01 FF 4F")},
        {"ack-check", kPollFrame, kRequestFrame, isBytes("AA 06 00 00 FF 51")},
        {"ack-check", program, kRequestFrame, isBytes("AA 06 00 00 FF 51")},
        {"nak", program, kPollFrame, isBytes("AA 07 00 00 FF 4F")},
        {"no-confirm", program, kPollFrame, none},
        {"bad-checksum", kRequestFrame, kPollFrame,
         [](const std::optional<Action>& faulty, const Action& normal) {
             ASSERT_TRUE(faulty);
             ASSERT_EQ(faulty->bytes.size(), normal.bytes.size());
             EXPECT_TRUE(
                 std::equal(normal.bytes.begin(), normal.bytes.end() - 2, faulty->bytes.begin()));
             // bad-checksum keeps the size and every byte but the last two, and its trailer no
             // longer brings the sum to zero.
             EXPECT_FALSE(sumsToZero(faulty->bytes));
         }},
        {"short", kRequestFrame, program,
         [](const std::optional<Action>& faulty, const Action& normal) {
             ASSERT_TRUE(faulty);
             // short drops the last byte of the data frame, and long adds one byte after the whole
             // of it.
             EXPECT_EQ(faulty->bytes, Bytes(normal.bytes.begin(), normal.bytes.end() - 1));
         }},
        {"long", kRequestFrame, kPollFrame,
         [](const std::optional<Action>& faulty, const Action& normal) {
             ASSERT_TRUE(faulty);
             ASSERT_EQ(faulty->bytes.size(), normal.bytes.size() + 1);
             EXPECT_TRUE(
                 std::equal(normal.bytes.begin(), normal.bytes.end(), faulty->bytes.begin()));
         }},
        {"pause:1000:3000", kRequestFrame, kPollFrame,
         [](const std::optional<Action>& faulty, const Action& normal) {
             ASSERT_TRUE(faulty);
             EXPECT_EQ(faulty->bytes, normal.bytes);
             // pause:1000:3000 sends the normal frame, to be paused for 3000 ms after its first
             // 1000 bytes.
             EXPECT_EQ(faulty->pauseAfter, 1000u);
             EXPECT_EQ(faulty->pauseMs, 3000);
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Engine plain{EngineConfig{}};
        // A plain engine gives the normal answers, to be compared with the faulty ones.
        const std::optional<Action> normal = onlySend(plain.onBytes(c.input, 0));
        const std::optional<Action> normalUntouched = onlySend(plain.onBytes(c.untouched, 10));
        ASSERT_TRUE(normal && normalUntouched);

        // Without a count the fault hits every time; with --fault-count 2 the
        // first two times, and the frames it leaves alone do not use it up.
        for (std::optional<int> count : {std::optional<int>{}, std::optional<int>{2}}) {
            SCOPED_TRACE(count ? "--fault-count 2" : "every time");
            std::vector<std::string> args{"--fault", c.fault};
            if (count) {
                args.push_back("--fault-count");
                args.push_back(std::to_string(*count));
            }
            Engine engine(configFor(args));
            std::int64_t now = 0;
            for (int time = 0; time < 3; ++time) {
                // The untouched frame comes first in each round and is always normal. With a count
                // of 2 this shows that it does not use up the count, since the input is still
                // altered in rounds 0 and 1.
                expectNormal(onlySend(engine.onBytes(c.untouched, now += 1000)), *normalUntouched);
                std::optional<Action> answer = onlySend(engine.onBytes(c.input, now += 1000));
                if (!count || time < *count)
                    c.check(answer, *normal);
                else
                    expectNormal(answer, *normal);
            }
        }
    }
}

TEST(R74SimEngine, HangupEndsTheLineAfterExactlyNBytesFromThePc) {
    struct Case {
        const char* fault;
        std::vector<Bytes> blocks;
        // Counted in blocks fed to onBytes. Times are 100 ms apart, so no partial frame is dropped
        // for age.
        std::size_t hangsUpIn; // index of the block after which the line is dropped
        const char* answers;   // answers to the frames completed before that
    } cases[] = {
        {"hangup:6", {hx("AA 05 00 00 FF 51 AA 05 00 00 FF 51")}, 0, "ACK"},
        {"hangup:8", {kPollFrame, kPollFrame, kPollFrame}, 1, "ACK"},
        {"hangup:12", {kPollFrame, kPollFrame, kPollFrame}, 1, "ACK ACK"},
        {"hangup:1", {kPollFrame}, 0, ""},
        {"hangup:4", {hx("00 13"), hx("AA 05 00 00 FF 51")}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Engine engine(configFor({"--fault", c.fault}));
        std::vector<Action> all;
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            std::vector<Action> actions = engine.onBytes(c.blocks[i], static_cast<int>(i) * 100);
            // The HangUp action must come last among the actions of the block that reaches N.
            bool hungUp = !actions.empty() && actions.back().kind == Action::Kind::HangUp;
            EXPECT_EQ(hungUp, i == c.hangsUpIn) << "block " << i;
            if (i > c.hangsUpIn) {
                EXPECT_TRUE(actions.empty()) << "block " << i;
            }
            all.insert(all.end(), actions.begin(), actions.end());
        }
        EXPECT_EQ(answerTypes(all), c.answers);
        EXPECT_EQ(ofKind(all, Action::Kind::HangUp).size(), 1u);
        // After the hang-up even a tick far in the future produces nothing.
        EXPECT_TRUE(engine.onTick(100'000).empty());
    }
}

TEST(R74SimEngine, FaultCountCountsOnlyTheAnswersTheFaultChanges) {
    Engine engine(configFor({"--fault", "nak", "--fault-count", "1"}));
    Bytes program = programFrame(demoProgram());
    Bytes badProgram = program;
    badProgram[10] ^= 0x01;
    std::string answers;
    std::int64_t now = 0;
    for (const Bytes* frame :
         std::vector<const Bytes*>{&kPollFrame, &badProgram, &program, &kPollFrame, &program})
        answers += answerTypes(engine.onBytes(*frame, now += 1000)) + " ";
    // The bad frame earns a real NAK, which the fault did not cause, so the count is not used. The
    // next good frame takes the single faulty NAK, and after that good frames get ACKs.
    EXPECT_EQ(answers, "ACK NAK NAK ACK ACK ");
}

TEST(R74SimEngine, FaultEveryTakesEveryNthChanceWithinTheCount) {
    Engine engine(configFor({"--fault", "nak", "--fault-every", "3", "--fault-count", "2"}));
    Bytes program = programFrame(demoProgram());
    std::string answers;
    std::int64_t now = 0;
    for (int i = 0; i < 8; ++i)
        answers += answerTypes(engine.onBytes(program, now += 1000)) + " ";
    // Chances 1 and 4 of the eight program frames are taken, every third starting with the first.
    // With the count of 2 spent, the rest get ACKs.
    EXPECT_EQ(answers, "NAK ACK ACK NAK ACK ACK ACK ACK ");
}

TEST(R74SimEngine, FaultSetWhileRunningActsAtOnceWithItsCountAnew) {
    Engine engine(configFor({"--fault", "nak", "--fault-count", "1"}));
    Bytes program = programFrame(demoProgram());
    std::string answers;
    std::int64_t now = 0;
    auto answer = [&](const Bytes& frame) {
        answers += answerTypes(engine.onBytes(frame, now += 1000)) + " ";
    };
    answer(program);
    answer(program);
    // The new fault comes without a count, yet the next two frames go NAK then ACK. The config's
    // count of 1 starts anew for the new fault.
    engine.setFault(parseOptions({"l", "--fault", "nak"}).fault);
    answer(program);
    answer(program);
    engine.setFault(parseOptions({"l", "--fault", "silent"}).fault);
    // A pause that does not fit the data frame is refused, and the fault before stays.
    EXPECT_THROW(engine.setFault(parseOptions({"l", "--fault", "pause:21800:10"}).fault),
                 std::invalid_argument);
    answer(kPollFrame);
    answer(program);
    answer(kPollFrame);
    engine.setFault(Fault{});
    answer(kPollFrame);
    // The empty answer to the silent poll appears as two spaces in a row. After that poll the
    // count of 1 is spent, so later frames are answered.
    EXPECT_EQ(answers, "NAK ACK NAK ACK  ACK ACK ACK ");
}

TEST(R74SimEngine, FaultThatDoesNotFitTheProgramIsRefused) {
    struct Case {
        std::size_t programSize;
        const char* fault;
        const char* error; // "" when accepted
    } cases[] = {
        {17, "pause:23:10", ""},       {17, "pause:24:10", "AFTER must be 1 to 23"},
        {21793, "pause:21799:10", ""}, {21793, "pause:21800:10", "AFTER must be 1 to 21799"},
        {16, "nak", "at least 17"},    {65552, "nak", "more than 65551"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " with " + std::to_string(c.programSize));
        EngineConfig config = configFor({"--fault", c.fault});
        config.program = Bytes(c.programSize, 0x20);
        if (std::string(c.error).empty()) {
            EXPECT_NO_THROW(Engine{config});
            continue;
        }
        try {
            Engine engine(config);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
    }
}

// ---------------------------------------------------------------------------
// Engine: bytes that are not a good frame, and time

TEST(R74SimEngine, ResynchronisesOnTheStartByte) {
    struct Case {
        const char* name;
        std::vector<const char*> blocks;
        const char* answers;
        const char* logs; // a part of some log line
    } cases[] = {
        {"garbage before a poll", {"00 13 AA 05 00 00 FF 51"}, "ACK", "skipped 2 bytes"},
        {"garbage, byte by byte",
         {"00", "13", "AA", "05", "00", "00", "FF", "51"},
         "ACK",
         "skipped 1 bytes"},
        {"unknown type", {"AA 41 00 00 FF 50 AA 05 00 00 FF 51"}, "ACK", "unknown frame type 0x41"},
        {"a frame from the R74's own side",
         {"AA 06 00 00 FF 50 AA 20 00 00 FF 36"},
         "DATA",
         "unknown frame type 0x06"},
        {"two start bytes", {"AA AA 05 00 00 FF 51"}, "ACK", "unknown frame type 0xAA"},
        {"bad check byte", {"AA 05 00 00 FF 50 AA 05 00 00 FF 51"}, "ACK", "wrong check byte"},
        {"poll with length 1", {"AA 05 00 01 FF 50", "AA 20 00 00 FF 36"}, "DATA", "length not 0"},
        {"truncated poll, then a request",
         {"AA 05 00 AA 20 00 00 FF 36"},
         "DATA",
         "bad poll AA 05 00 AA 20 00"},
        {"poll and request in one block",
         {"AA 05 00 00 FF 51 AA 20 00 00 FF 36"},
         "ACK DATA",
         "<- upload request"},
        {"poll split across blocks", {"AA 05", "00 00", "FF 51"}, "ACK", "<- poll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine{EngineConfig{}};
        std::vector<Action> all;
        for (const char* block : c.blocks) {
            std::vector<Action> actions = engine.onBytes(hx(block), 0);
            all.insert(all.end(), actions.begin(), actions.end());
        }
        EXPECT_EQ(answerTypes(all), c.answers);
        EXPECT_TRUE(logged(all, c.logs));
    }
}

TEST(R74SimEngine, PartialFrameIsDroppedAfter500MsWithoutBytes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, const char*>> blocks; // time, bytes
        const char* answers;
        bool dropped;
    } cases[] = {
        {"gap of 499 ms", {{0, "AA 05 00"}, {499, "00 FF 51"}}, "ACK", false},
        {"gap of 500 ms", {{0, "AA 05 00"}, {500, "00 FF 51"}}, "", true},
        {"gap of 500 ms, then a whole poll",
         {{0, "AA 05 00"}, {500, "AA 05 00 00 FF 51"}},
         "ACK",
         true},
        {"counted from the last byte",
         {{0, "AA"}, {400, "05 00"}, {800, "00 FF 51"}},
         "ACK",
         false},
        {"a lone start byte", {{0, "AA"}, {600, "05 00 00 FF 51"}}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine{EngineConfig{}};
        std::vector<Action> all;
        for (const auto& [time, block] : c.blocks) {
            std::vector<Action> actions = engine.onBytes(hx(block), time);
            all.insert(all.end(), actions.begin(), actions.end());
        }
        EXPECT_EQ(answerTypes(all), c.answers);
        EXPECT_EQ(logged(all, "dropped an incomplete frame"), c.dropped);
    }
}

TEST(R74SimEngine, TickDropsAStalePartialFrameWithoutWaitingForBytes) {
    Engine engine{EngineConfig{}};
    // The first six bytes of a program frame, waiting for the rest.
    EXPECT_TRUE(engine.onBytes(hx("AA 10 55 21 00 00"), 1000).empty());
    EXPECT_TRUE(engine.onTick(1499).empty());
    // Exactly 500 ms after the last byte, a tick drops the frame on its own, with one log action.
    std::vector<Action> dropped = engine.onTick(1500);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].kind, Action::Kind::Log);
    EXPECT_TRUE(logged(dropped, "incomplete frame of 6 bytes"));
    // Once dropped, the frame is not reported again, and a later poll is answered normally.
    EXPECT_TRUE(engine.onTick(5000).empty());
    EXPECT_EQ(answerTypes(engine.onBytes(kPollFrame, 5001)), "ACK");
}

// ---------------------------------------------------------------------------
// Command line

TEST(R74SimOptions, GoodCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::function<void(const Options&)> check;
    } cases[] = {
        {{"/tmp/r74"},
         [](const Options& o) {
             EXPECT_EQ(o.link, "/tmp/r74");
             EXPECT_EQ(o.programFile, "");
             EXPECT_EQ(o.storeDir, ".");
             // A baud of 0 here stands for no --baud given, since --baud 0 is refused.
             EXPECT_EQ(o.baud, 0u);
             EXPECT_EQ(o.answerDelayMs, 20);
             EXPECT_EQ(o.fault.mode, Fault::Mode::None);
             EXPECT_FALSE(o.faultCount);
             EXPECT_EQ(o.logFile, "");
             EXPECT_EQ(o.noiseRate, 1'000'000u);
             EXPECT_FALSE(o.help);
         }},
        {{"--baud", "9600", "--program", "p.R74", "/tmp/r74", "--store", "in", "--answer-delay",
          "0", "--fault", "nak", "--fault-count", "1", "--log", "sim.log"},
         [](const Options& o) {
             EXPECT_EQ(o.link, "/tmp/r74");
             EXPECT_EQ(o.programFile, "p.R74");
             EXPECT_EQ(o.storeDir, "in");
             EXPECT_EQ(o.baud, 9600u);
             EXPECT_EQ(o.answerDelayMs, 0);
             EXPECT_EQ(o.fault.mode, Fault::Mode::Nak);
             EXPECT_EQ(o.faultCount, 1u);
             EXPECT_EQ(o.logFile, "sim.log");
         }},
        {{"/tmp/r74", "--noise-rate", "250000"},
         [](const Options& o) { EXPECT_EQ(o.noiseRate, 250000u); }},
        {{"--tcp", "127.0.0.1:7000", "--machines", "3", "--programs", "dir", "--ports", "ports",
          "--fault", "noise", "--fault-for", "m0002=vanished", "--fault-for", "m0003=delay:300",
          "--baud-for", "m0001=19200"},
         [](const Options& o) {
             EXPECT_TRUE(o.tcp);
             // With --tcp no LINK is taken, and the host and port come from the one value.
             EXPECT_EQ(o.link, "");
             EXPECT_EQ(o.tcpHost, "127.0.0.1");
             EXPECT_EQ(o.tcpPort, 7000u);
             EXPECT_EQ(o.machines, 3u);
             EXPECT_EQ(o.programsDir, "dir");
             EXPECT_EQ(o.portsFile, "ports");
             EXPECT_EQ(o.fault.mode, Fault::Mode::Noise);
             ASSERT_EQ(o.faultFor.size(), 2u);
             EXPECT_EQ(o.faultFor[0].name, "m0002");
             EXPECT_EQ(o.faultFor[0].fault.mode, Fault::Mode::Vanished);
             // Each --fault-for keeps its text as written alongside the parsed fault.
             EXPECT_EQ(o.faultFor[1].text, "delay:300");
             EXPECT_EQ(o.faultFor[1].fault.ms, 300u);
             ASSERT_EQ(o.baudFor.size(), 1u);
             EXPECT_EQ(o.baudFor[0], (std::pair<std::string, std::uint64_t>{"m0001", 19200}));
         }},
        {{"--tcp", "127.0.0.1:0", "--machines", "9999"},
         [](const Options& o) {
             // Port 0 is accepted on TCP.
             EXPECT_EQ(o.tcpPort, 0u);
             EXPECT_EQ(o.machines, 9999u);
         }},
        {{"--help"}, [](const Options& o) { EXPECT_TRUE(o.help); }},
        {{"/tmp/r74", "--bogus", "--help"}, [](const Options& o) { EXPECT_TRUE(o.help); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        c.check(parseOptions(c.args));
    }
}

TEST(R74SimOptions, EveryFaultMode) {
    struct Case {
        const char* fault;
        Fault::Mode mode;
        // after and ms stay 0 for modes that take neither.
        std::uint64_t after;
        std::uint64_t ms;
    } cases[] = {
        {"silent", Fault::Mode::Silent, 0, 0},
        {"delay:350", Fault::Mode::Delay, 0, 350},
        {"nak", Fault::Mode::Nak, 0, 0},
        {"no-confirm", Fault::Mode::NoConfirm, 0, 0},
        {"bad-checksum", Fault::Mode::BadChecksum, 0, 0},
        {"short", Fault::Mode::Short, 0, 0},
        {"long", Fault::Mode::Long, 0, 0},
        {"pause:1000:250", Fault::Mode::Pause, 1000, 250},
        {"garbage", Fault::Mode::Garbage, 0, 0},
        {"ack-length", Fault::Mode::AckLength, 0, 0},
        {"ack-check", Fault::Mode::AckCheck, 0, 0},
        {"hangup:100", Fault::Mode::Hangup, 100, 0},
        {"none", Fault::Mode::None, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Options o = parseOptions({"/tmp/r74", "--fault", c.fault});
        EXPECT_EQ(o.fault.mode, c.mode);
        EXPECT_EQ(o.fault.after, c.after);
        EXPECT_EQ(o.fault.ms, c.ms);
    }
}

TEST(R74SimOptions, BadCommandLinesAreRefusedWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* message; // a part of the error
    } cases[] = {
        {{}, "LINK is missing"},
        {{"--baud", "9600"}, "LINK is missing"},
        {{"a", "b"}, "only one LINK"},
        {{""}, "LINK must not be empty"},
        {{"l", "--bogus"}, "unknown option '--bogus'"},
        {{"l", "-x"}, "unknown option '-x'"},
        {{"l", "--baud=9600"}, "unknown option '--baud=9600'"},
        {{"l", "--baud"}, "--baud needs a value"},
        {{"l", "--program", "--store", "d"}, "--program needs a value"},
        {{"l", "--log", ""}, "--log needs a value"},
        {{"l", "--baud", "96o0"}, "'96o0' is not a whole number"},
        {{"l", "--baud", "-9600"}, "not a whole number"},
        {{"l", "--baud", "0"}, "out of range"},
        {{"l", "--baud", "99999999999999999999999"}, "out of range"},
        {{"l", "--answer-delay", "1.5"}, "not a whole number"},
        {{"l", "--answer-delay", "3600001"}, "out of range"},
        {{"l", "--fault-count", "0"}, "--fault-count: 0 is out of range"},
        {{"l", "--fault", "bogus"}, "unknown mode 'bogus'"},
        {{"l", "--fault", "Nak"}, "unknown mode"},
        {{"l", "--fault", "delay"}, "write it as delay:MS"},
        {{"l", "--fault", "delay:"}, "is not a whole number"},
        {{"l", "--fault", "delay:x"}, "'x' is not a whole number"},
        {{"l", "--fault", "nak:1"}, "write it as nak"},
        {{"l", "--fault", "pause:10"}, "write it as pause:AFTER:MS"},
        {{"l", "--fault", "pause:10:20:30"}, "write it as pause:AFTER:MS"},
        {{"l", "--fault", "pause:0:100"}, "(AFTER): 0 is out of range"},
        {{"l", "--fault", "hangup:0"}, "(N): 0 is out of range"},
        {{"l", "--fault", "hangup:-1"}, "not a whole number"},
        {{"l", "--noise-rate", "0"}, "--noise-rate: 0 is out of range"},
        {{"l", "--fault-every", "0"}, "--fault-every: 0 is out of range"},
        {{"l", "--machines", "3"}, "--machines is for machines on TCP (--tcp)"},
        {{"l", "--fault-for", "m0001=nak"}, "--fault-for is for machines on TCP"},
        {{"l", "--fault", "vanished"}, "noise and vanished are for machines on TCP"},
        {{"l", "--tcp", "127.0.0.1:7000"}, "either on a pseudo-terminal or on TCP"},
        {{"--tcp", "7000"}, "--tcp 7000: write it as ADDRESS:PORT"},
        {{"--tcp", "127.0.0.1:70000"}, "--tcp PORT: 70000 is out of range"},
        {{"--tcp", "127.0.0.1:65535", "--machines", "2"}, "go past port 65535"},
        {{"--tcp", "h:1", "--machines", "10000"}, "--machines: 10000 is out of range"},
        {{"--tcp", "h:1", "--machines", "0"}, "--machines: 0 is out of range"},
        {{"--tcp", "h:1", "--fault", "hangup:5"}, "hangup ends the pseudo-terminal"},
        {{"--tcp", "h:1", "--fault-for", "m0002=nak"},
         "--fault-for: there is no machine 'm0002'; the machines are m0001"},
        {{"--tcp", "h:1", "--machines", "5", "--fault-for", "M0001=nak"},
         "there is no machine 'M0001'; the machines are m0001 to m0005"},
        {{"--tcp", "h:1", "--fault-for", "m1=nak"}, "there is no machine 'm1'"},
        {{"--tcp", "h:1", "--fault-for", "m0001"}, "'m0001' is not NAME=VALUE"},
        {{"--tcp", "h:1", "--fault-for", "m0001=bogus"}, "--fault-for m0001: unknown mode 'bogus'"},
        {{"--tcp", "h:1", "--fault-for", "m0001=hangup:3"}, "hangup ends the pseudo-terminal"},
        {{"--tcp", "h:1", "--baud-for", "m0001=0"}, "--baud-for m0001: 0 is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        try {
            parseOptions(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

} // namespace
