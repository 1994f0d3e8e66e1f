/*
 * Captures the wire trace of a serial port wrapper and checks it line by line against the expected
 * text. A message handler installed for the whole test case keeps only messages from the
 * "zorva.wire" category and forwards all others to the handler it replaced. Each test drives the
 * wrapper over a fake port, enabling the category in init, and the last test turns it off to check
 * that tracing costs nothing in behaviour.
 */
#include <QLoggingCategory>
#include <QtTest>

#include "common/Error.h"
#include "shell/QtWireTrace.h"
#include "support/FakePort.h"
#include "support/Hex.h"

using namespace zorva;

namespace {

// Trace lines gathered by collect, emptied before each test by init.
QStringList lines;
// The handler in place before initTestCase; collect forwards to it, so it must be set before any
// message arrives.
QtMessageHandler passOn = nullptr;
// The section call drops the first space-separated field and returns everything after it.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QLatin1String(context.category) == QLatin1String("zorva.wire")) {
        // The timestamp goes: what follows it is compared.
        lines << message.section(QChar(' '), 1, -1, QString::SectionSkipEmpty);
        return;
    }
    passOn(type, context, message);
}

// A data frame of 21777 image bytes, its checksum made good.
std::vector<std::uint8_t> dataFrame() {
    // Four header bytes, then 21777 + 17 filler bytes, then two checksum bytes: 4 + 21794 + 2 =
    // 21800, the length the trace reports.
    std::vector<std::uint8_t> f{0xAA, 0x40, 0x55, 0x11};
    for (int i = 0; i < 21777 + 17; ++i)
        f.push_back(static_cast<std::uint8_t>(i * 7));
    unsigned sum = 0;
    for (auto b : f)
        sum += b;
    // t is the 16-bit amount that brings the byte sum up to a multiple of 65536, for example 65472
    // when sum % 65536 is 64; the outer % keeps it at 0 when the sum is already a multiple.
    const unsigned t = (65536 - sum % 65536) % 65536;
    // The checksum is stored high byte first.
    f.push_back(static_cast<std::uint8_t>(t >> 8));
    f.push_back(static_cast<std::uint8_t>(t & 0xFF));
    return f;
}

} // namespace

class QtWireTraceTest : public QObject {
    Q_OBJECT
  private slots:
    // Installed once for all tests and restored in cleanupTestCase, so other categories still
    // reach the normal output.
    void initTestCase() { passOn = qInstallMessageHandler(collect); }
    void cleanupTestCase() { qInstallMessageHandler(passOn); }
    void init() {
        lines.clear();
        // Reset for every test, because offByDefaultAndSilent clears the rules.
        QLoggingCategory::setFilterRules(QStringLiteral("zorva.wire=true"));
    }

    void everyFrameEachWayIsOneLine() {
        test::FakePort port;
        QtWireTrace wire(port);
        wire.setPortOpen(true);
        wire.Output(test::hex("AA 05 00 00 FF 51"));
        // The two bytes ahead of the start byte are reported on their own line, before the ACK
        // frame.
        port.receive(test::hex("00 13 AA 06 00 00 FF 50"));
        wire.Input();
        // A long frame arrives in pieces and goes out a byte at a time.
        const auto frame = dataFrame();
        // The frame is split after byte 1000, yet it must appear as a single trace line.
        port.receive({frame.begin(), frame.begin() + 1000});
        wire.Input();
        port.receive({frame.begin() + 1000, frame.end()});
        wire.Input();
        // The six single-byte writes together form one traced frame.
        for (int i = 0; i < 6; ++i)
            wire.Output(std::span(&test::hex("AA 06 00 00 FF 51")[0], 6).subspan(i, 1));
        // The repeated states(1, 0) adds no line, and states(1, 3) reports only the transmitter,
        // which is the only value that changed.
        wire.states(1, 0);
        wire.states(1, 0);
        wire.states(1, 3);
        wire.setPortOpen(false);

        // The long frame shows its first 16 bytes, then "...", then its last three.
        QCOMPARE(lines, QStringList({
                            "port COM1 (/dev/ttyS0) opened, 9600,n,8,1",
                            "-> poll, 6 bytes, check good: AA 05 00 00 FF 51",
                            "<- 2 bytes before a start byte: 00 13",
                            "<- ACK, 6 bytes, check good: AA 06 00 00 FF 50",
                            "<- data frame, 21800 bytes, check good: AA 40 55 11 00 07 0E 15 "
                            "1C 23 2A 31 38 3F 46 4D ... " +
                                QString::asprintf("%02X %02X %02X", frame[21797], frame[21798],
                                                  frame[21799]),
                            "-> ACK, 6 bytes, check bad: AA 06 00 00 FF 51",
                            "receiver 0 -> 1",
                            "transmitter 0 -> 3",
                            "port COM1 (/dev/ttyS0) closed, 9600,n,8,1",
                        }));
    }

    void portErrorsAreTracedAndPassedOn() {
        test::FakePort port;
        // Reporting every port as busy makes opening throw; the trace records the error and the
        // exception still reaches the caller.
        port.portBusy = [](int) { return true; };
        QtWireTrace wire(port);
        QVERIFY_THROWS_EXCEPTION(Error, wire.setPortOpen(true));
        QCOMPARE(lines, QStringList({"port error while opening: COM1 is used by another program "
                                     "(8010 MSComm1)"}));
    }

    void offByDefaultAndSilent() {
        // With no rules the category is disabled, so nothing is traced, but data still passes in
        // both directions.
        QLoggingCategory::setFilterRules(QString());
        test::FakePort port;
        QtWireTrace wire(port);
        wire.setPortOpen(true);
        wire.Output(test::hex("AA 05 00 00 FF 51"));
        port.receive(test::hex("AA 06 00 00 FF 50"));
        QCOMPARE(wire.Input(), test::hex("AA 06 00 00 FF 50"));
        wire.states(2, 0);
        QVERIFY(lines.isEmpty());
        QCOMPARE(port.written, test::hex("AA 05 00 00 FF 51")); // passed on all the same
    }
};

QTEST_MAIN(QtWireTraceTest)
#include "QtWireTrace_test.moc"
