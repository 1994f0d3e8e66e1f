/*
 * Passes each call on to the port below and, while the zorva.wire category lets debug lines
 * through, writes one timestamped line per event: frames each way as the two splitters cut them,
 * real open and close changes, failed operations, comm events, notices and state changes. Port
 * operations run through traced, which logs an Error with the operation's name and rethrows it
 * unchanged. The checks of isDebugEnabled before a log call skip the string building and splitter
 * feeding while the trace is off.
 */
#include "platform/QtWireTrace.h"

#include "common/Error.h"

// QtInfoMsg leaves debug messages off by default, so every qCDebug line here stays silent until
// the logging rules enable zorva.wire.
Q_LOGGING_CATEGORY(lcWire, "zorva.wire", QtInfoMsg)

namespace zorva {

QtWireTrace::QtWireTrace(SerialPort& port, PortNames names, QString machine)
    : PortWrapper(port), port_(port), names_(std::move(names)),
      machine_(machine.isEmpty() ? QString() : machine + QStringLiteral(": ")) {
    clock_.start();
}

void QtWireTrace::onInnerComm(int commEvent) {
    log(QStringLiteral("port event %1").arg(commEvent));
    PortWrapper::onInnerComm(commEvent);
}

void QtWireTrace::onInnerNotice(const std::string& text) {
    log(QString::fromStdString(text));
    PortWrapper::onInnerNotice(text);
}

void QtWireTrace::log(const QString& text) const {
    // The time since construction is printed as milliseconds with microseconds after the point:
    // 12,345,678,901 ns gives 12345678 us, printed as "    12345.678 ".
    const qint64 us = clock_.nsecsElapsed() / 1000;
    qCDebug(lcWire).noquote() << QString::asprintf("%9lld.%03lld ", us / 1000, us % 1000) +
                                     machine_ + text;
}

void QtWireTrace::log(const char* arrow, const std::vector<FrameSplitter::Piece>& pieces) const {
    for (const auto& piece : pieces)
        log(QString::fromLatin1(arrow) + QString::fromStdString(piece.description));
}

// The return type follows the operation, void for setters; throw; rethrows the same Error object,
// so callers see exactly what the port raised.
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
    // The state is read before the call so that only a real change is logged; opening an open port
    // logs nothing, and a failed open throws before reaching the log.
    const bool was = port_.PortOpen();
    traced(open ? "opening" : "closing", [&] { port_.setPortOpen(open); });
    if (!lcWire().isDebugEnabled() || was == port_.PortOpen()) return;
    log(QStringLiteral("port COM%1 (%2) %3, %4")
            .arg(QString::number(port_.CommPort()),
                 QString::fromStdString(names_(port_.CommPort()).text()),
                 open ? QStringLiteral("opened") : QStringLiteral("closed"),
                 QString::fromStdString(port_.Settings())));
}

int QtWireTrace::InBufferCount() {
    // Every receive poll asks: a data frame the line has left unfinished is
    // traced as the link gives it up, not at the next bytes.
    if (lcWire().isDebugEnabled()) log("<- ", received_.feed({}, clock_.elapsed()));
    return traced("reading", [&] { return port_.InBufferCount(); });
}

std::vector<std::uint8_t> QtWireTrace::Input() {
    std::vector<std::uint8_t> bytes = traced("reading", [&] { return port_.Input(); });
    // A failed read throws before the splitter, so only bytes actually received are fed and
    // traced.
    if (lcWire().isDebugEnabled()) log("<- ", received_.feed(bytes, clock_.elapsed()));
    return bytes;
}

void QtWireTrace::Output(std::span<const std::uint8_t> bytes) {
    traced("writing", [&] { port_.Output(bytes); });
    if (lcWire().isDebugEnabled()) log("-> ", sent_.feed(bytes, clock_.elapsed()));
}

int QtWireTrace::OutBufferCount() {
    return traced("reading the output queue", [&] { return port_.OutBufferCount(); });
}

void QtWireTrace::states(int stavPr, int stavVy) {
    // Unchanged states return early; the stored states are updated even while the trace is off, so
    // a later change is compared with the true last values.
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
