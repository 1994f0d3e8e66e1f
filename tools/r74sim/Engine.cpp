/*
 * Plays the machine's side of the serial protocol. Bytes from the PC go into onBytes, which
 * buffers them, splits out poll, upload request and program frames, and answers each with Actions
 * (Log, Send, Store, HangUp) for the caller to carry out; onTick only drops a partial frame
 * nothing more came for. The state kept between calls is the byte buffer, the count of bytes
 * received, the time of the last byte, the hung-up flag and two fault counters, so a single
 * configured Fault bends only some of the answers. The second half turns the command line into
 * Options and holds the usage text.
 */
#include "r74sim/Engine.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace r74sim {

namespace {

// A Log action carries only text; the other fields keep their defaults.
Action logLine(std::string text) {
    Action action;
    action.kind = Action::Kind::Log;
    action.text = std::move(text);
    return action;
}

// The caller waits delayMs before sending. The text gets a "-> " prefix so outgoing lines stand
// apart from the "<- " lines logged for what came in.
Action send(Bytes bytes, std::int64_t delayMs, std::string text) {
    Action action;
    action.kind = Action::Kind::Send;
    action.bytes = std::move(bytes);
    action.delayMs = delayMs;
    action.text = "-> " + std::move(text);
    return action;
}

} // namespace

// dataFrame_ must be built before setFault runs, because setFault checks a pause fault against the
// data frame's size.
Engine::Engine(EngineConfig config) : config_(std::move(config)) {
    dataFrame_ = dataFrame(config_.program); // refuses a program that does not fit
    // The data frame carries it: one copy is enough, with a thousand machines.
    config_.program = Bytes();
    setFault(config_.fault);
}

// A pause must fall strictly inside the data frame so that it really splits it: for a 100-byte
// frame AFTER may be 1 to 99. Resetting both counters gives a newly set fault its full
// --fault-count and starts its --fault-every cycle at its first chance.
void Engine::setFault(const Fault& fault) {
    if (fault.mode == Fault::Mode::Pause && (fault.after == 0 || fault.after >= dataFrame_.size()))
        throw std::invalid_argument(
            "--fault pause:AFTER:MS: AFTER must be 1 to " + std::to_string(dataFrame_.size() - 1) +
            ", as the data frame has " + std::to_string(dataFrame_.size()) + " bytes");
    config_.fault = fault;
    faultsDone_ = 0;
    faultChances_ = 0;
}

// Once hungUp_ is set, every later byte is ignored and no Action is returned, not even a stale
// drop.
std::vector<Action> Engine::onBytes(ByteView bytes, std::int64_t nowMs) {
    std::vector<Action> out;
    if (hungUp_) return out;
    dropStale(nowMs, out);

    // The hangup fault keeps only the bytes up to the N-th and discards the rest of the chunk.
    // With after 10, received_ 7 and a 5-byte chunk, the first 3 bytes are kept, received_ becomes
    // 10, and the line is hung up.
    bool hangUpNow = false;
    if (config_.fault.mode == Fault::Mode::Hangup &&
        bytes.size() >= config_.fault.after - received_) {
        bytes = bytes.first(config_.fault.after - received_);
        hangUpNow = true;
    }
    received_ += bytes.size();
    // Only a call that brings bytes renews lastByteMs_, so empty calls can't keep a stale partial
    // frame alive.
    if (!bytes.empty()) lastByteMs_ = nowMs;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    // Decoding runs before the HangUp action is added, so a frame completed by the last bytes
    // taken is still answered or stored first.
    decode(out);

    if (hangUpNow) {
        hungUp_ = true;
        Action hangUp;
        hangUp.kind = Action::Kind::HangUp;
        hangUp.text =
            "hanging up after " + std::to_string(received_) + " bytes from the PC (fault hangup)";
        out.push_back(std::move(hangUp));
    }
    return out;
}

// Only a stale partial frame can be acted on without new bytes.
std::vector<Action> Engine::onTick(std::int64_t nowMs) {
    std::vector<Action> out;
    if (!hungUp_) dropStale(nowMs, out);
    return out;
}

// Every call for the configured mode counts as one chance, but once --fault-count is used up no
// further chances are counted. With faultEvery 3 the 1st, 4th and 7th chances hit. A faultEvery of
// zero would divide by zero; the command line accepts only 1 and up. Calls for any other mode
// return at once and use up no chance.
bool Engine::faultHits(Fault::Mode mode) {
    if (config_.fault.mode != mode) return false;
    if (config_.faultCount && faultsDone_ >= *config_.faultCount) return false;
    if (faultChances_++ % config_.faultEvery != 0) return false;
    ++faultsDone_;
    return true;
}

// The whole buffer goes, not only one frame, once no byte has come for kStaleMs since the last
// one.
void Engine::dropStale(std::int64_t nowMs, std::vector<Action>& out) {
    if (buffer_.empty() || nowMs - lastByteMs_ < kStaleMs) return;
    Bytes dropped = takeFront(buffer_.size());
    out.push_back(logLine("dropped an incomplete frame of " + std::to_string(dropped.size()) +
                          " bytes, nothing more came for " + std::to_string(kStaleMs) +
                          " ms: " + hex(dropped, 8)));
}

// count must not exceed buffer_.size(); decode calls it only after checking that the frame's bytes
// are all there.
Bytes Engine::takeFront(std::size_t count) {
    Bytes taken(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

// With no start byte anywhere, find returns end and the whole buffer is skipped, leaving it empty.
void Engine::skipToStart(std::vector<Action>& out) {
    auto start = std::find(buffer_.begin(), buffer_.end(), kStartByte);
    if (start == buffer_.begin()) return;
    Bytes skipped = takeFront(static_cast<std::size_t>(start - buffer_.begin()));
    out.push_back(logLine("<- skipped " + std::to_string(skipped.size()) +
                          " bytes outside any frame: " + hex(skipped, 16)));
}

// Works off every complete frame held; an incomplete one waits for more bytes
// or for the stale timeout.
void Engine::decode(std::vector<Action>& out) {
    // Each pass first realigns the buffer to a start byte, so after this point buffer_[0] is
    // always a start byte or the buffer is empty.
    for (;;) {
        skipToStart(out);
        // Two bytes are needed to read the frame type.
        if (buffer_.size() < 2) return;
        std::uint8_t type = buffer_[1];
        // Polls and upload requests have a fixed size; their length field, bytes 2 and 3, must be
        // zero, and the check byte is judged by shortFrameGood.
        if (type == kPoll || type == kRequest) {
            if (buffer_.size() < kShortFrameSize) return;
            Bytes frame(buffer_.begin(), buffer_.begin() + kShortFrameSize);
            const char* name = type == kPoll ? "poll" : "upload request";
            const char* problem = (frame[2] != 0 || frame[3] != 0) ? "length not 0"
                                  : !shortFrameGood(frame)         ? "wrong check byte"
                                                                   : nullptr;
            if (problem) {
                // Only one byte goes: the next frame may start inside these six.
                out.push_back(logLine(std::string("<- bad ") + name + " " + hex(frame) + " (" +
                                      problem + "), skipped one byte"));
                buffer_.pop_front();
                continue;
            }
            takeFront(kShortFrameSize);
            if (type == kPoll)
                answerPoll(frame, out);
            else
                answerRequest(frame, out);
        } else if (type == kProgram) {
            if (buffer_.size() < kHeaderSize) return;
            // The length field is big-endian in bytes 2 and 3: 0x01 0x00 gives 256, so the frame
            // is the header, 256 bytes and the trailer.
            std::size_t length = static_cast<std::size_t>(buffer_[2] << 8 | buffer_[3]);
            std::size_t total = kHeaderSize + length + kTrailerSize;
            // The frame is awaited in full even when its length field is wrong; answerProgram
            // judges the length. If the promised bytes never come, dropStale discards them.
            if (buffer_.size() < total) return;
            answerProgram(takeFront(total), out);
        } else {
            char typeText[8];
            std::snprintf(typeText, sizeof typeText, "0x%02X", type);
            out.push_back(
                logLine(std::string("<- unknown frame type ") + typeText + ", skipped one byte"));
            // Dropping only the start byte lets skipToStart look for the next start byte on the
            // following pass.
            buffer_.pop_front();
        }
    }
}

// An ACK as the faults would have it; the fault's name goes into notes.
Bytes Engine::ackBytes(std::string& notes) {
    // As only one fault mode is configured at a time, at most one of the two branches can hit.
    // Going by the usage text, a good ACK ends in 0x50: ack-length turns it into 4F and ack-check
    // into 51.
    Bytes bytes = shortFrame(kAck);
    if (faultHits(Fault::Mode::AckLength)) {
        // Length 1 with a matching check byte: only the length is wrong.
        bytes[3] = 0x01;
        bytes[5] = static_cast<std::uint8_t>(bytes[5] - 1);
        notes += " (fault ack-length)";
    } else if (faultHits(Fault::Mode::AckCheck)) {
        bytes[5] = static_cast<std::uint8_t>(bytes[5] + 1);
        notes += " (fault ack-check)";
    }
    return bytes;
}

// A silent poll is only logged; no Send is produced at all.
void Engine::answerPoll(const Bytes& frame, std::vector<Action>& out) {
    if (faultHits(Fault::Mode::Silent)) {
        out.push_back(logLine("<- poll " + hex(frame) + ", not answered (fault silent)"));
        return;
    }
    out.push_back(logLine("<- poll " + hex(frame)));

    // A delay fault replaces the usual answer delay; it doesn't add to it.
    std::int64_t delayMs = config_.answerDelayMs;
    std::string notes;
    if (faultHits(Fault::Mode::Delay)) {
        delayMs = static_cast<std::int64_t>(config_.fault.ms);
        notes += " (fault delay: " + std::to_string(delayMs) + " ms)";
    }
    Bytes reply;
    std::string what;
    // The two garbage bytes go out in the same Send, right before the ACK.
    if (faultHits(Fault::Mode::Garbage)) {
        reply = {0x00, 0x13};
        what = "00 13 then ";
        notes += " (fault garbage)";
    }
    Bytes ack = ackBytes(notes);
    what += "ACK " + hex(ack);
    reply.insert(reply.end(), ack.begin(), ack.end());
    out.push_back(send(std::move(reply), delayMs, what + notes));
}

// Every upload request gets the same cached data frame; at most one of the fault branches changes
// its copy.
void Engine::answerRequest(const Bytes& frame, std::vector<Action>& out) {
    out.push_back(logLine("<- upload request " + hex(frame)));

    Action answer = send(dataFrame_, config_.answerDelayMs, "");
    std::string notes;
    if (faultHits(Fault::Mode::BadChecksum)) {
        // Adding one to the last trailer byte wraps modulo 256, so the result always differs from
        // the good value.
        answer.bytes.back() = static_cast<std::uint8_t>(answer.bytes.back() + 1);
        notes = ", trailer off by one (fault bad-checksum)";
    } else if (faultHits(Fault::Mode::Short)) {
        answer.bytes.pop_back();
        notes = ", last byte left out (fault short)";
    } else if (faultHits(Fault::Mode::Long)) {
        answer.bytes.push_back(0x00);
        notes = ", one byte too many (fault long)";
    } else if (faultHits(Fault::Mode::Pause)) {
        // The bytes stay whole; pauseAfter and pauseMs tell the caller where to stop sending and
        // for how long.
        answer.pauseAfter = static_cast<std::size_t>(config_.fault.after);
        answer.pauseMs = static_cast<std::int64_t>(config_.fault.ms);
        notes = ", pausing " + std::to_string(answer.pauseMs) + " ms after " +
                std::to_string(answer.pauseAfter) + " bytes (fault pause)";
    }
    // The number in brackets is the data frame's size less the header, the comment, one more byte
    // and the trailer.
    answer.text +=
        "data frame " + std::to_string(answer.bytes.size()) + " bytes (Delka " +
        std::to_string(dataFrame_.size() - kHeaderSize - kCommentSize - 1 - kTrailerSize) + ")" +
        notes;
    out.push_back(std::move(answer));
}

// Only a frame whose length field equals kProgramFileSize and whose trailer is good yields a Store
// action, holding the bytes between header and trailer.
void Engine::answerProgram(const Bytes& frame, std::vector<Action>& out) {
    std::string line = "<- program frame " + std::to_string(frame.size()) + " bytes";
    std::size_t length = static_cast<std::size_t>(frame[2] << 8 | frame[3]);
    bool good = false;
    if (length != kProgramFileSize) {
        out.push_back(logLine(line + ", length field " + std::to_string(length) + " instead of " +
                              std::to_string(kProgramFileSize) + ", not stored"));
    } else if (!longFrameGood(frame)) {
        out.push_back(logLine(line + ", trailer bad, not stored"));
    } else {
        good = true;
        Action store;
        store.kind = Action::Kind::Store;
        store.bytes.assign(frame.begin() + kHeaderSize, frame.end() - kTrailerSize);
        store.text = line + ", trailer good";
        out.push_back(std::move(store));
    }

    // no-confirm is checked after the store, so a good frame is still stored and merely left
    // unanswered.
    if (faultHits(Fault::Mode::NoConfirm)) {
        out.push_back(logLine("program frame not answered (fault no-confirm)"));
        return;
    }
    std::string notes;
    Bytes reply;
    std::string what;
    // A bad frame is NAKed without asking faultHits, because of the short-circuit, so bad frames
    // don't use up chances of the nak fault.
    if (!good || faultHits(Fault::Mode::Nak)) {
        reply = shortFrame(kNak);
        what = "NAK ";
        if (good) notes = " (fault nak)";
    } else {
        reply = ackBytes(notes);
        what = "ACK ";
    }
    what += hex(reply);
    out.push_back(send(std::move(reply), config_.answerDelayMs, what + notes));
}

// ---------------------------------------------------------------------------
// Command line

namespace {

// One hour in milliseconds, the cap for every MS value.
constexpr std::uint64_t kMaxMs = 3'600'000;

// from_chars takes only digits here, with no sign and no leading space, and stop != end refuses
// trailing text such as "12ms". Empty text is refused explicitly. A value too big for 64 bits and
// one outside min..max both get the range message.
std::uint64_t number(const std::string& text, const std::string& what, std::uint64_t min,
                     std::uint64_t max) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error == std::errc::invalid_argument || stop != end)
        throw UsageError(what + ": '" + text + "' is not a whole number");
    if (error == std::errc::result_out_of_range || value < min || value > max)
        throw UsageError(what + ": " + text + " is out of range (" + std::to_string(min) + " to " +
                         std::to_string(max) + ")");
    return value;
}

constexpr const char* kFaultList =
    "silent, delay:MS, nak, no-confirm, bad-checksum, short, long, pause:AFTER:MS, garbage, "
    "ack-length, ack-check, hangup:N; on TCP also noise, vanished, none";

// head names the option in the errors: "--fault", "--fault-for m0002".
Fault parseFault(const std::string& given, const std::string& head) {
    // Splits at each colon: "pause:5:100" gives pause, 5 and 100; "delay:" gives delay and an
    // empty part, which number refuses. Without a colon the whole text is one part.
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        std::size_t colon = given.find(':', from);
        parts.push_back(given.substr(from, colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    struct Known {
        const char* name;
        Fault::Mode mode;
        const char* form; // the spelling with its numbers
        std::size_t numbers;
    };
    static const Known known[] = {
        {"silent", Fault::Mode::Silent, "silent", 0},
        {"delay", Fault::Mode::Delay, "delay:MS", 1},
        {"nak", Fault::Mode::Nak, "nak", 0},
        {"no-confirm", Fault::Mode::NoConfirm, "no-confirm", 0},
        {"bad-checksum", Fault::Mode::BadChecksum, "bad-checksum", 0},
        {"short", Fault::Mode::Short, "short", 0},
        {"long", Fault::Mode::Long, "long", 0},
        {"pause", Fault::Mode::Pause, "pause:AFTER:MS", 2},
        {"garbage", Fault::Mode::Garbage, "garbage", 0},
        {"ack-length", Fault::Mode::AckLength, "ack-length", 0},
        {"ack-check", Fault::Mode::AckCheck, "ack-check", 0},
        {"hangup", Fault::Mode::Hangup, "hangup:N", 1},
        {"noise", Fault::Mode::Noise, "noise", 0},
        {"vanished", Fault::Mode::Vanished, "vanished", 0},
        {"none", Fault::Mode::None, "none", 0},
    };
    // Only the part before the first colon picks the mode; the error message shows the whole text.
    auto it = std::find_if(std::begin(known), std::end(known),
                           [&](const Known& k) { return parts[0] == k.name; });
    if (it == std::end(known))
        throw UsageError(head + ": unknown mode '" + given + "'; use one of " + kFaultList);
    // The count of numbers must match the form exactly, so "nak:1" and a bare "delay" are both
    // refused.
    if (parts.size() != it->numbers + 1)
        throw UsageError(head + " " + given + ": write it as " + it->form);

    Fault fault;
    fault.mode = it->mode;
    const std::string what = head + " " + given;
    switch (fault.mode) {
    case Fault::Mode::Delay:
        fault.ms = number(parts[1], what + " (MS)", 0, kMaxMs);
        break;
    case Fault::Mode::Pause:
        // This bound doesn't depend on the program; setFault later narrows AFTER to the actual
        // data frame.
        fault.after = number(parts[1], what + " (AFTER)", 1, kHeaderSize + kMaxProgramFile + 3);
        fault.ms = number(parts[2], what + " (MS)", 0, kMaxMs);
        break;
    case Fault::Mode::Hangup:
        fault.after = number(parts[1], what + " (N)", 1, std::numeric_limits<std::uint32_t>::max());
        break;
    default:
        break;
    }
    return fault;
}

// Refuses the faults that need the other kind of line.
void checkFaultFitsTheLine(const Fault& fault, bool tcp, const std::string& what) {
    // Each kind of line has faults that belong only to it, and the messages name what to use
    // instead.
    if (tcp && fault.mode == Fault::Mode::Hangup)
        throw UsageError(what + ": hangup ends the pseudo-terminal; a machine on TCP takes "
                                "vanished instead");
    if (!tcp && (fault.mode == Fault::Mode::Noise || fault.mode == Fault::Mode::Vanished))
        throw UsageError(what + ": noise and vanished are for machines on TCP (--tcp); on the "
                                "pseudo-terminal SIGUSR1 and SIGUSR2 switch noise on and off");
}

// Only "m" followed by four digits is taken, and its number must be 1 to machines: "m0000",
// "m12a4" and "m00012" are all refused.
unsigned machineNumber(const std::string& name, unsigned machines, const std::string& what) {
    unsigned number = 0;
    const char* end = name.data() + name.size();
    bool named = name.size() == 5 && name[0] == 'm' &&
                 std::from_chars(name.data() + 1, end, number).ptr == end;
    if (!named || number < 1 || number > machines)
        throw UsageError(what + ": there is no machine '" + name + "'; the machines are " +
                         machineName(1) + (machines > 1 ? " to " + machineName(machines) : ""));
    return number;
}

// NAME=VALUE, split at the first '='.
std::pair<std::string, std::string> nameAndValue(const std::string& text, const std::string& what) {
    // An empty value is refused here; an empty name ("=nak") passes this check and is then refused
    // by machineNumber.
    std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals + 1 == text.size())
        throw UsageError(what + ": '" + text + "' is not NAME=VALUE");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

} // namespace

// At least four digits, zero-padded: 7 becomes m0007, while 12345 becomes m12345 and still fits
// the buffer.
std::string machineName(unsigned number) {
    char name[16];
    std::snprintf(name, sizeof name, "m%04u", number);
    return name;
}

// The fault is always checked as one for TCP, since per-machine faults exist only there; the
// mode's text is kept along with the parsed fault.
MachineFault parseMachineFault(const std::string& text, unsigned machines,
                               const std::string& what) {
    auto [name, mode] = nameAndValue(text, what);
    machineNumber(name, machines, what);
    MachineFault result{name, parseFault(mode, what + " " + name), mode};
    checkFaultFitsTheLine(result.fault, true, what + " " + text);
    return result;
}

// --help anywhere wins, even when other arguments are bad. Apart from --fault-for and --baud-for,
// which pile up, an option given twice keeps its last value.
Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        options.help = true;
        return options;
    }
    bool haveLink = false;
    std::vector<std::string> tcpOnly;           // options given that only --tcp takes
    std::vector<std::string> faultFor, baudFor; // checked once the machines are known
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Anything not starting with '-', and a lone "-", counts as the LINK.
        if (arg.size() < 2 || arg[0] != '-') {
            if (haveLink)
                throw UsageError("only one LINK may be given, got '" + options.link + "' and '" +
                                 arg + "'");
            if (arg.empty()) throw UsageError("LINK must not be empty");
            options.link = arg;
            haveLink = true;
            continue;
        }
        // A following argument that starts with "--" or is empty is not taken as the value, so
        // "--log --tcp" is an error rather than a log file named --tcp.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size() || args[i + 1].starts_with("--") || args[i + 1].empty())
                throw UsageError(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--program")
            options.programFile = value();
        else if (arg == "--store")
            options.storeDir = value();
        else if (arg == "--baud")
            options.baud = number(value(), "--baud", 1, 4'000'000);
        else if (arg == "--answer-delay")
            options.answerDelayMs =
                static_cast<std::int64_t>(number(value(), "--answer-delay", 0, kMaxMs));
        else if (arg == "--fault") {
            // The text is kept because checkFaultFitsTheLine, run once the line is known, quotes
            // it in its message.
            options.faultText = value();
            options.fault = parseFault(options.faultText, "--fault");
        } else if (arg == "--fault-count")
            options.faultCount =
                number(value(), "--fault-count", 1, std::numeric_limits<std::uint32_t>::max());
        else if (arg == "--fault-every")
            options.faultEvery =
                number(value(), "--fault-every", 1, std::numeric_limits<std::uint32_t>::max());
        else if (arg == "--log")
            options.logFile = value();
        else if (arg == "--noise-rate")
            options.noiseRate = number(value(), "--noise-rate", 1, 100'000'000);
        else if (arg == "--tcp") {
            // The split is at the last colon; ":80" is refused here, and "host:" fails in number
            // as an empty port.
            std::string address = value();
            std::size_t colon = address.rfind(':');
            if (colon == std::string::npos || colon == 0)
                throw UsageError("--tcp " + address + ": write it as ADDRESS:PORT");
            options.tcp = true;
            options.tcpHost = address.substr(0, colon);
            options.tcpPort = static_cast<std::uint16_t>(
                number(address.substr(colon + 1), "--tcp PORT", 0, 65535));
        } else if (arg == "--machines") {
            options.machines =
                static_cast<unsigned>(number(value(), "--machines", 1, kMaxMachines));
            // Recorded so that, without --tcp, the first such option can be named in the error.
            tcpOnly.push_back(arg);
        } else if (arg == "--programs") {
            options.programsDir = value();
            tcpOnly.push_back(arg);
        } else if (arg == "--ports") {
            options.portsFile = value();
            tcpOnly.push_back(arg);
        } else if (arg == "--fault-for") {
            faultFor.push_back(value());
            tcpOnly.push_back(arg);
        } else if (arg == "--baud-for") {
            baudFor.push_back(value());
            tcpOnly.push_back(arg);
        } else
            throw UsageError("unknown option '" + arg + "'");
    }
    // Without --tcp, any TCP-only option is refused, naming the first one given, and a LINK is
    // required.
    if (!options.tcp) {
        if (!tcpOnly.empty()) throw UsageError(tcpOnly.front() + " is for machines on TCP (--tcp)");
        if (!haveLink)
            throw UsageError(
                "LINK is missing: the path where the link to the pseudo-terminal goes");
        checkFaultFitsTheLine(options.fault, false, "--fault " + options.faultText);
        return options;
    }
    if (haveLink)
        throw UsageError("LINK '" + options.link + "' and --tcp: the machines are either on a " +
                         "pseudo-terminal or on TCP");
    // The machines take consecutive ports: port 65530 with 10 machines would reach 65539 and is
    // refused. Port 0 skips the check, as each machine then takes a free port.
    if (options.tcpPort != 0 && options.tcpPort + options.machines - 1 > 65535)
        throw UsageError("--tcp: " + std::to_string(options.machines) + " machines from port " +
                         std::to_string(options.tcpPort) + " go past port 65535");
    checkFaultFitsTheLine(options.fault, true, "--fault " + options.faultText);
    // Per-machine options are parsed only here, so "--fault-for m0005=nak --machines 5" works in
    // that order too.
    for (const std::string& text : faultFor)
        options.faultFor.push_back(parseMachineFault(text, options.machines, "--fault-for"));
    for (const std::string& text : baudFor) {
        auto [name, baud] = nameAndValue(text, "--baud-for");
        machineNumber(name, options.machines, "--baud-for");
        // Each per-machine speed gets the same 1 to 4,000,000 range as --baud.
        options.baudFor.emplace_back(name, number(baud, "--baud-for " + name, 1, 4'000'000));
    }
    return options;
}

std::string usageText() {
    return R"(Usage: zorva-r74sim LINK [options]
       zorva-r74sim --tcp ADDRESS:PORT [--machines N] [options]

Plays an R74 on a pseudo-terminal, for ZORVA to talk to (ZORVA_COM1=LINK), or
many R74s on TCP ports, as a serial device server in raw TCP mode shows them
(ZORVA_COM1=tcp://ADDRESS:PORT).

  LINK               path of a symlink to the pseudo-terminal; a stale link or
                     file there is replaced, a directory is not
  --program FILE     .R74 file (16-byte comment and image, 17 to 65551 bytes)
                     sent when the PC asks for the program; default: a demo
                     program of 21793 bytes, comment "ZORVA DEMO 0001 "
  --store DIR        folder for the program frames received with a good
                     trailer: received-001.R74, received-002.R74, ... (the
                     next free numbers); created if missing; default: .
  --baud N           send at N bit/s, 10 bits per byte; default: at once
  --answer-delay MS  wait before each answer; default 20
  --fault MODE       misbehave:
                       silent          never answer polls
                       delay:MS        answer polls MS ms after the poll
                       nak             answer good program frames with NAK
                       no-confirm      never answer program frames
                       bad-checksum    data frame with a wrong trailer
                       short           data frame one byte short
                       long            data frame one byte too long
                       pause:AFTER:MS  pause MS ms after AFTER bytes of the
                                       data frame
                       garbage         00 13 before each ACK to a poll
                       ack-length      every ACK with length 1
                                       (AA 06 00 01 FF 4F)
                       ack-check       every ACK with a bad check byte
                                       (AA 06 00 00 FF 51)
                       hangup:N        after N bytes from the PC, close the
                                       line, remove LINK and exit with 3
                                       (not on TCP)
                       noise           on TCP: random bytes at --noise-rate
                                       between and inside the answers
                       vanished        on TCP: the machine's port is closed
                       none            no fault
  --fault-count N    the fault changes only its first N answers; default: all
  --fault-every N    the fault takes only every N-th chance (the first, the
                     N+1-th, ...); default 1
  --log FILE         also append every log line to FILE
  --noise-rate N     random bytes a second sent while noise is on; default
                     1000000. SIGUSR1 switches noise on, SIGUSR2 off; it goes
                     out between and inside the answers, as noise on a line
  --help             this text

Machines on TCP, each with its own engine, line, program and fault, all in
one process; machine n is named m0001, m0002, ... and takes one connection at
a time (a new one replaces the one before):
  --tcp ADDRESS:PORT the first machine listens on the IPv4 ADDRESS and PORT,
                     the next on PORT+1, ...; PORT 0: each on a free port
  --machines N       how many, 1 to 9999; default 1
  --programs DIR     machine NAME sends DIR/NAME.R74 where there; the others
                     send --program's file, else their own demo program
                     (comment "ZORVA DEMO n ")
  --ports FILE       write a line "NAME PORT" for each machine to FILE once
                     all of them listen
  --fault-for NAME=MODE  machine NAME's fault, instead of --fault's
  --baud-for NAME=N  machine NAME's speed, instead of --baud's
The store takes NAME-received-001.R74, ... Standard input takes control lines
while running: "fault NAME=MODE" changes a machine's fault (none ends it; a
vanished machine listens again when it gets another). Log lines start with
the machine's name.

Ends on SIGINT, SIGTERM or SIGHUP and removes LINK. Exit status: 0 after a signal,
1 when the system fails it, 2 for a bad command line or file, 3 after hangup.
)";
}

} // namespace r74sim
