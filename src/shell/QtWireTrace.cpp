/*
 * Logs the traffic of a serial port while passing every call through to it. Each port call runs
 * inside traced, which logs a thrown Error and rethrows it. Bytes read and written are cut into
 * frames by one FrameSplitter per direction, and describeFrame turns each frame into one log line.
 * A frame starts with the start byte, followed by its type and a two-byte length.
 */
#include "shell/QtWireTrace.h"

#include "common/Error.h"
#include "port/PortDevice.h"

// Only info and above are on by default, so the debug lines stay off until the category is
// enabled.
Q_LOGGING_CATEGORY(lcWire, "zorva.wire", QtInfoMsg)

namespace zorva {

namespace {

constexpr std::uint8_t Start = 0xAA;
// Long frames show this many bytes at their head and at their tail.
constexpr std::size_t HeadBytes = 16;
constexpr std::size_t TailBytes = 3;

// The size of the frame whose header is at the front, from its type and
// length field.
std::size_t frameSize(std::span<const std::uint8_t> header) {
    // The length is read high byte first: bytes 0x01, 0x02 give 258, so such a data frame is 281
    // bytes long. Every other type is 6 bytes, whatever its length field holds.
    const std::size_t length = 256u * header[2] + header[3];
    switch (header[1]) {
    case 0x40: // data frame: the length counts the image bytes only
        return length + 23;
    case 0x10: // program frame: the length counts the bytes inside
        return length + 6;
    default:
        return 6;
    }
}

QString hex(std::span<const std::uint8_t> bytes) {
    QString text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A 20-byte frame shows bytes 0 to 15, then " ...", then bytes 17 to 19. A frame of 19
        // bytes or fewer shows whole.
        if (bytes.size() > HeadBytes + TailBytes && i == HeadBytes) {
            text += QStringLiteral(" ...");
            i = bytes.size() - TailBytes;
        }
        if (!text.isEmpty()) text += QChar(' ');
        text += QString::asprintf("%02X", bytes[i]);
    }
    return text;
}

} // namespace

std::vector<std::vector<std::uint8_t>> FrameSplitter::feed(std::span<const std::uint8_t> bytes) {
    // Leftovers from earlier calls come first, so a frame split across reads still comes out
    // whole.
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t at = 0;
    while (at < pending_.size()) {
        const auto rest = std::span<const std::uint8_t>(pending_).subspan(at);
        std::size_t size = 0;
        if (rest[0] != Start) {
            // Bytes before the next start byte go as one piece.
            size = 1;
            while (size < rest.size() && rest[size] != Start)
                ++size;
        } else {
            // With fewer than 4 bytes the length is unknown, so the frame waits for more input.
            if (rest.size() < 4) break;
            size = frameSize(rest);
            if (rest.size() < size) break;
        }
        out.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(size));
        at += size;
    }
    // Only the consumed bytes are removed; an unfinished frame at the front stays for the next
    // call.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

QString describeFrame(std::span<const std::uint8_t> bytes) {
    const QString size = QString::number(bytes.size());
    if (bytes.empty() || bytes[0] != Start) {
        return QStringLiteral("%1 bytes before a start byte: %2").arg(size, hex(bytes));
    }
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    QString kind;
    bool good = false;
    switch (bytes[1]) {
    case 0x05:
        kind = QStringLiteral("poll");
        break;
    case 0x06:
        kind = QStringLiteral("ACK");
        break;
    case 0x07:
        kind = QStringLiteral("NAK");
        break;
    case 0x20:
        kind = QStringLiteral("upload request");
        break;
    case 0x10:
        kind = QStringLiteral("program frame");
        break;
    case 0x40:
        kind = QStringLiteral("data frame");
        break;
    default:
        kind = QStringLiteral("frame of type %1").arg(bytes[1], 2, 16, QChar('0')).toUpper();
        break;
    }
    // A 6-byte frame passes when its bytes sum to 0xFF modulo 256: a sum of 0x2FF passes, while
    // 0x300 fails.
    if (bytes.size() == 6) {
        good = sum % 256 == 0xFF;
    } else {
        // The trailer, read as one number, makes the whole frame sum to 0.
        const std::size_t n = bytes.size();
        unsigned body = 0;
        for (std::size_t i = 0; i + 2 < n; ++i)
            body += bytes[i];
        // A body summing to 0x1234 needs the trailer 0xED, 0xCC, since 0x1234 + 0xEDCC is 0x10000.
        good = (body + 256u * bytes[n - 2] + bytes[n - 1]) % 65536 == 0;
    }
    return QStringLiteral("%1, %2 bytes, check %3: %4")
        .arg(kind, size, good ? QStringLiteral("good") : QStringLiteral("bad"), hex(bytes));
}

QtWireTrace::QtWireTrace(SerialPort& port) : port_(port) {
    clock_.start();
    // The port's own handler is taken over: each event is logged, then passed on to this object's
    // OnComm if one is set.
    port_.OnComm = [this](int commEvent) {
        log(QStringLiteral("port event %1").arg(commEvent));
        if (OnComm) OnComm(commEvent);
    };
}

void QtWireTrace::log(const QString& text) const {
    // Microseconds since construction are printed as milliseconds: 1234567 us gives "
    // 1234.567".
    const qint64 us = clock_.nsecsElapsed() / 1000;
    qCDebug(lcWire).noquote() << QString::asprintf("%9lld.%03lld ", us / 1000, us % 1000) + text;
}

// Returns the call's result. An Error is logged with what was being done and then rethrown
// unchanged, so callers see the same failures as from the bare port.
template <class Operation> auto QtWireTrace::traced(const char* what, Operation&& operation) {
    try {
        return operation();
    } catch (const Error& e) {
        if (lcWire().isDebugEnabled()) {
            log(QStringLiteral("port error while %1: %2 (%3 %4)")
                    .arg(QString::fromLatin1(what), QString::fromStdString(e.description()),
                         QString::number(e.number()), QString::fromStdString(e.source())));
        }
        throw;
    }
}

void QtWireTrace::setCommPort(std::int16_t number) {
    traced("numbering", [&] { port_.setCommPort(number); });
}

void QtWireTrace::setSettings(const std::string& settings) {
    traced("setting", [&] { port_.setSettings(settings); });
}

void QtWireTrace::setPortOpen(bool open) {
    const bool was = port_.PortOpen();
    traced(open ? "opening" : "closing", [&] { port_.setPortOpen(open); });
    // A line is logged only when the open state really changed; a failed call has already thrown
    // from traced and never gets here.
    if (!lcWire().isDebugEnabled() || was == port_.PortOpen()) return;
    log(QStringLiteral("port COM%1 (%2) %3, %4")
            .arg(QString::number(port_.CommPort()),
                 QString::fromStdString(portDevice(port_.CommPort())),
                 open ? QStringLiteral("opened") : QStringLiteral("closed"),
                 QString::fromStdString(port_.Settings())));
}

int QtWireTrace::InBufferCount() {
    return traced("reading", [&] { return port_.InBufferCount(); });
}

std::vector<std::uint8_t> QtWireTrace::Input() {
    std::vector<std::uint8_t> bytes = traced("reading", [&] { return port_.Input(); });
    // Bytes reach the splitter only while debug logging is on; the caller gets them either way.
    if (lcWire().isDebugEnabled()) {
        for (const auto& frame : received_.feed(bytes))
            log(QStringLiteral("<- ") + describeFrame(frame));
    }
    return bytes;
}

void QtWireTrace::Output(std::span<const std::uint8_t> bytes) {
    traced("writing", [&] { port_.Output(bytes); });
    if (lcWire().isDebugEnabled()) {
        for (const auto& frame : sent_.feed(bytes))
            log(QStringLiteral("-> ") + describeFrame(frame));
    }
}

int QtWireTrace::OutBufferCount() {
    return traced("reading the output queue", [&] { return port_.OutBufferCount(); });
}

void QtWireTrace::states(int stavPr, int stavVy) {
    // Nothing is logged or stored unless a value changed. The log calls the first value the
    // receiver and the second the transmitter, each shown as old value then new.
    if (stavPr == stavPr_ && stavVy == stavVy_) return;
    if (lcWire().isDebugEnabled()) {
        QStringList changes;
        if (stavPr != stavPr_)
            changes << QStringLiteral("receiver %1 -> %2").arg(stavPr_).arg(stavPr);
        if (stavVy != stavVy_) {
            changes << QStringLiteral("transmitter %1 -> %2").arg(stavVy_).arg(stavVy);
        }
        log(changes.join(QStringLiteral(", ")));
    }
    stavPr_ = stavPr;
    stavVy_ = stavVy;
}

void QtWireTrace::lost(const QString& description) {
    log(QStringLiteral("port lost: ") + description);
}

} // namespace zorva
