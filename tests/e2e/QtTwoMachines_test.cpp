// Two machines in one process and one event loop, each against a simulator
// of its own over a pseudo-terminal, in real time: one receives while the
// other sends, each gets its own outcome, and the wire trace names the
// machine on every line.

#include <memory>

#include "E2eSupport.h"
#include "platform/QtPort.h"
#include "platform/QtTimerDriver.h"
#include "platform/QtWireTrace.h"
#include "support/FakeConfig.h"
#include "support/WireLines.h"
#include "unattended/UnattendedTransfer.h"

using namespace zorva;

namespace {

using e2e::programBytes;
using e2e::readAll;

// One machine: its simulator, and the port, trace, timers and transfer of
// its own, named in the trace.
struct Machine {
    QString dir;
    // Members are initialised in declaration order, so dir must stay above link: dir is set from
    // folder before link appends "/tty" to it.
    QString link = dir + "/tty";
    QProcess sim;
    PortNames names;
    std::unique_ptr<QtPort> port;
    std::unique_ptr<QtWireTrace> wire;
    QtTimerDriver timers;
    test::FakeConfig config;
    QElapsedTimer clock;
    std::unique_ptr<UnattendedTransfer> transfer;

    Machine(const QString& folder, const QString& name, TransferJob job) : dir(folder) {
        QDir().mkpath(dir + "/store");
        QFile f(dir + "/machine.R74");
        f.open(QIODevice::WriteOnly);
        // The program's name is padded with spaces to 16 characters, so "mill-1" gets ten spaces
        // after it.
        f.write(programBytes(qPrintable(name.leftJustified(16, ' ')), name.size()));
        f.close();
        // The simulator makes its pseudo-terminal at link and keeps what it receives in the store
        // folder. The test below expects a machine that receives to get machine.R74 back.
        sim.start(ZORVA_R74SIM, {link, "--baud", "115200", "--store", dir + "/store", "--program",
                                 dir + "/machine.R74"});
        // Both machines pin COM1. Their trace lines tell them apart by the link path shown beside
        // it.
        names.pin(1, PortName(link.toStdString()));
        port = std::make_unique<QtPort>(names);
        wire = std::make_unique<QtWireTrace>(*port, names, name);
        config.openError = Error(err::FileNotFound, src::Program, "File not found");
        clock.start();
        // The transfer talks through the trace rather than the port, so every exchange is logged
        // under this machine's name. Its time is the clock started just above.
        transfer = std::make_unique<UnattendedTransfer>(*wire, timers, config, std::move(job),
                                                        [this] { return clock.elapsed(); });
        // These lambdas capture this, so a Machine must stay where it was built. Timers and states
        // reach only this machine's transfer and trace.
        timers.fire = [this](TimerId id) { transfer->onTimer(id); };
        transfer->afterEvent = [this](const LinkState& s) { wire->states(s.StavPr, s.StavVy); };
    }
    ~Machine() {
        // The transfer goes first, while the port, trace, timers and clock that its callbacks
        // reach through this are still alive; only then is the simulator stopped and given five
        // seconds to exit.
        transfer.reset();
        sim.terminate();
        sim.waitForFinished(5000);
    }
};

} // namespace

class QtTwoMachines : public QObject {
    Q_OBJECT

  private slots:
    void oneReceivesWhileTheOtherSends() {
        test::WireLines trace;
        // A reference to the list that the WireLines object above collects while it lives. Both
        // machines' traces land in this one list.
        const QStringList& traced = test::WireLines::lines();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TransferJob receive;
        receive.command = TransferJob::Command::Receive;
        receive.outputFile = (dir.path() + "/received.R74").toStdString();
        TransferJob send;
        send.command = TransferJob::Command::Send;
        send.sendFile = (dir.path() + "/send.R74").toStdString();
        {
            QFile f(dir.path() + "/send.R74");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(programBytes("SENT TO MILL-2  ", 77));
        }

        // Each constructor starts its simulator, so both simulators come up side by side before
        // anything waits.
        Machine one(dir.path() + "/one", "mill-1", receive);
        Machine two(dir.path() + "/two", "mill-2", send);
        for (Machine* m : {&one, &two}) {
            QVERIFY(m->sim.waitForStarted());
            // The link exists only once the simulator has made the pseudo-terminal. Starting a
            // transfer earlier would find no port to open.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m->link), 5000);
        }
        one.transfer->start();
        two.transfer->start();
        // QTRY keeps the one event loop turning, and both transfers progress in it together, for
        // up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(one.transfer->finished() && two.transfer->finished(), 30000);

        QCOMPARE(int(one.transfer->outcome().result), int(TransferResult::Done));
        // What the receiving machine saved is exactly the program its own simulator was given.
        QCOMPARE(readAll(dir.path() + "/received.R74"), readAll(one.dir + "/machine.R74"));
        QCOMPARE(int(two.transfer->outcome().result), int(TransferResult::Done));
        // The sent program lands in the sender's store as a single file, whatever its name. The
        // receiver's store stays empty.
        const QStringList stored = QDir(two.dir + "/store").entryList(QDir::Files);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(readAll(two.dir + "/store/" + stored.first()),
                 programBytes("SENT TO MILL-2  ", 77));
        QVERIFY(QDir(one.dir + "/store").entryList(QDir::Files).isEmpty());

        // Every line names its machine, and each machine's port is its own.
        QVERIFY(!traced.isEmpty());
        for (const QString& line : traced)
            QVERIFY2(line.startsWith("mill-1: ") || line.startsWith("mill-2: "), qPrintable(line));
        QVERIFY(traced.contains("mill-1: port COM1 (" + one.link + ") opened, 9600,n,8,1"));
        QVERIFY(traced.contains("mill-2: port COM1 (" + two.link + ") opened, 9600,n,8,1"));
        // Exactly one frame crosses in each direction: one received by mill-1 and one sent by
        // mill-2.
        QVERIFY(traced.filter(QRegularExpression("^mill-1: <- data frame, 21800 bytes")).size() ==
                1);
        QVERIFY(
            traced.filter(QRegularExpression("^mill-2: -> program frame, 21799 bytes")).size() ==
            1);
    }
};

QTEST_GUILESS_MAIN(QtTwoMachines)
#include "QtTwoMachines_test.moc"
