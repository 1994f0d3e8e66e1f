/*
 * Checks that QtWireTrace, sitting in front of a FakePort, writes readable trace lines for frames
 * in each direction, for line-state changes and for port opening, closing and errors, while still
 * passing every byte through. A WireLines recorder collects each line's text without its timestamp
 * into the shared list `lines`, which the tests compare whole. The last test turns the logging off
 * and checks that nothing is written but the data still flows.
 */
#include <QLoggingCategory>
#include <QtTest>

#include "common/Error.h"
#include "platform/QtWireTrace.h"
#include "support/FakePort.h"
#include "support/Hex.h"
#include "support/R74Model.h"
#include "support/WireLines.h"

#include <memory>

using namespace zorva;

namespace {

// The trace's lines, each without its timestamp.
QStringList& lines = test::WireLines::lines();

// Bytes in hex, as the trace writes them.
QString hexOf(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    // Bytes from index `from` up to but not including `to`, each as two upper-case hex digits,
    // joined by single spaces: {0xAA, 0x05, 0x00} from 0 to 3 gives "AA 05 00".
    QStringList out;
    for (std::size_t i = from; i < to; ++i)
        out << QString::asprintf("%02X", bytes[i]);
    return out.join(' ');
}

} // namespace

class QtWireTraceTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::WireLines> trace_;
  private slots:
    // A new recorder for each test and none between tests, so `lines` holds only what the current
    // test traced.
    void init() { trace_ = std::make_unique<test::WireLines>(); }
    void cleanup() { trace_.reset(); }

    // Frames are joined into one line however they are split on the way, and lines are written
    // only when something changes.
    void everyFrameEachWayIsOneLine() {
        test::FakePort port;
        QtWireTrace wire(port, PortNames());
        wire.setPortOpen(true);
        wire.Output(test::hex("AA 05 00 00 FF 51"));
        // The two bytes ahead of the 0xAA start byte are traced on their own line, before the ACK
        // that follows them.
        port.receive(test::hex("00 13 AA 06 00 00 FF 50"));
        wire.Input();
        // A long frame arrives in pieces and goes out a byte at a time.
        const auto frame = test::R74Model::dataFrame(test::R74Model::sampleProgram(), 0x5A);
        // Split at byte 1000 of 21800, yet traced as one line that shows only its first 16 and
        // last 3 bytes around " ... ".
        port.receive({frame.begin(), frame.begin() + 1000});
        wire.Input();
        port.receive({frame.begin() + 1000, frame.end()});
        wire.Input();
        // Six one-byte writes of the same ACK make up one traced frame, whose last byte makes its
        // check bad.
        for (int i = 0; i < 6; ++i)
            wire.Output(std::span(&test::hex("AA 06 00 00 FF 51")[0], 6).subspan(i, 1));
        // Receiver goes from 0 to 1, then the same pair again traces nothing, then only the
        // transmitter, which went from 0 to 3, is traced.
        wire.states(1, 0);
        wire.states(1, 0);
        wire.states(1, 3);
        wire.setPortOpen(false);

        QCOMPARE(lines, QStringList({
                            "port COM1 (/dev/ttyS0) opened, 9600,n,8,1",
                            "-> poll, 6 bytes, check good: AA 05 00 00 FF 51",
                            "<- 2 bytes before a start byte: 00 13",
                            "<- ACK, 6 bytes, check good: AA 06 00 00 FF 50",
                            "<- data frame, 21800 bytes, check good: " + hexOf(frame, 0, 16) +
                                " ... " + hexOf(frame, 21797, 21800),
                            "-> ACK, 6 bytes, check bad: AA 06 00 00 FF 51",
                            "receiver 0 -> 1",
                            "transmitter 0 -> 3",
                            "port COM1 (/dev/ttyS0) closed, 9600,n,8,1",
                        }));
    }

    void portErrorsAreTracedAndPassedOn() {
        test::FakePort port;
        port.portBusy = [](int) { return true; };
        QtWireTrace wire(port, PortNames());
        // The open fails because the port is busy; the failure is traced and the Error still
        // reaches the caller.
        QVERIFY_THROWS_EXCEPTION(Error, wire.setPortOpen(true));
        QCOMPARE(lines, QStringList({"port error while opening: COM1 is used by another program "
                                     "(8010 MSComm1)"}));
    }

    void offByDefaultAndSilent() {
        // Empty filter rules leave the trace's logging category at its default, which these checks
        // expect to be off.
        QLoggingCategory::setFilterRules(QString());
        test::FakePort port;
        QtWireTrace wire(port, PortNames());
        wire.setPortOpen(true);
        wire.Output(test::hex("AA 05 00 00 FF 51"));
        port.receive(test::hex("AA 06 00 00 FF 50"));
        // Input still hands back the received bytes unchanged.
        QCOMPARE(wire.Input(), test::hex("AA 06 00 00 FF 50"));
        wire.states(2, 0);
        QVERIFY(lines.isEmpty());
        QCOMPARE(port.written, test::hex("AA 05 00 00 FF 51")); // passed on all the same
    }
};

QTEST_MAIN(QtWireTraceTest)
#include "QtWireTrace_test.moc"
