// Faults on the line, end to end: the real program, its QSerialPort adapter
// and zorva-r74sim on a pseudo-terminal, in real time. Hang-ups in the middle
// of uploads and downloads, over and over; megabytes of noise while idle and
// during an upload; a machine that falls silent and answers again. Nothing may
// be lost, the operator gets a few boxes and not a flood, and the program
// recovers without being restarted.
//
//   QtLineFaults_test [--hangups N] [QtTest options]    (or ZORVA_HANGUPS=N)

#include "E2eSupport.h"

#include <algorithm>

using namespace zorva;
using namespace zorva::e2e;

namespace {

int hangUps = 20;

// Boxes the operator may get for one fault: the transfer's failure, and a
// keep-alive poll that finds the line still down.
constexpr int kBoxesPerFault = 3;

// One poll period and the time the answer may take.
constexpr int kPollPeriodMs = 5000 + 200;

// Waits ms while the program runs, noting the largest receive buffer seen.
int largestBuffer(Run& r, int ms) {
    int largest = 0;
    waitFor(
        [&] {
            largest = std::max<int>(largest, r.app->app.link().state().BufPocet);
            return false;
        },
        ms);
    return largest;
}

} // namespace

class QtLineFaultsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        setupApplication();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Each round starts a machine, waits for the connection (the program was
    // never restarted), then hangs up in the middle of a transfer: even rounds
    // a download (the machine closes the line itself after 10000 bytes of the
    // program frame), odd rounds an upload (the machine dies while sending).
    void hangUpsInTheMiddleOfTransfers() {
        Run r({"--baud", "115200"});
        QVERIFY(r.connected());
        r.robot.unscripted = QMessageBox::No; // no repeats: the next round is the repeat
        QStringList filesBefore;
        QStringList threadsBefore;
        int mostBoxes = 0;
        QElapsedTimer total;
        total.start();
        for (int round = 0; round < hangUps; ++round) {
            const bool download = round % 2 == 0;
            if (round > 0) {
                r.startSim(download ? QStringList{"--fault", "hangup:10000"}
                                    : QStringList{"--baud", "115200"});
                QVERIFY2(r.connected(kPollPeriodMs + 1500),
                         qPrintable(QString("round %1: %2").arg(round).arg(r.status())));
            } else {
                r.stopSim();
                r.startSim({"--fault", "hangup:10000"});
                QVERIFY(r.connected(kPollPeriodMs + 1500));
            }
            // Counted connected, once the first round has opened what stays
            // open for good (the file dialog's type cache).
            if (round == 1) {
                filesBefore = ProcessFigures::openFiles();
                threadsBefore = ProcessFigures::threads();
            }
            const int boxesBefore = r.robot.boxes();
            if (download) {
                r.robot.script = {Robot::file(r.pcProgram)};
                r.click("cmbPCR74");
                // The machine hangs up; the send pump's write fails and is told.
                QVERIFY2(waitFor([&] { return r.sim->state() == QProcess::NotRunning; }, 8000),
                         qPrintable(QString("round %1: %2").arg(round).arg(r.simLog())));
                QVERIFY(waitFor([&] { return r.app->app.link().state().StavVy == 0; }, 3000));
            } else {
                r.click("cmbR74PC");
                QVERIFY(waitFor([&] { return r.app->app.link().state().BufPocet > 3000; }, 5000));
                r.killSim();
                // The frame stops short: the program asks whether to repeat.
                QVERIFY2(waitFor([&] { return r.app->app.link().state().StavPr <= 1; }, 5000),
                         qPrintable(r.robot.seen.join("; ")));
            }
            QTest::qWait(300);
            r.stopSim();

            const int boxes = r.robot.boxes() - boxesBefore;
            mostBoxes = std::max(mostBoxes, boxes);
            QVERIFY2(
                boxes >= 1 && boxes <= kBoxesPerFault,
                qPrintable(QString("round %1: %2 boxes: %3")
                               .arg(round)
                               .arg(boxes)
                               .arg(r.robot.seen.mid(r.robot.seen.size() - boxes).join("; "))));
        }
        // Used again without restarting the program.
        r.startSim({"--baud", "115200"});
        QVERIFY(r.connected(kPollPeriodMs + 1500));
        const double cpu = ProcessFigures::cpuShare(3000);
        const QStringList filesAfter = ProcessFigures::openFiles();
        qInfo("%d hang-ups (%d in downloads, %d in uploads) in %.1f s: at most %d boxes for one, "
              "CPU afterwards %.1f %% of a core, open files %d before and %d after",
              hangUps, (hangUps + 1) / 2, hangUps / 2, double(total.elapsed()) / 1000.0, mostBoxes,
              cpu * 100.0, int(filesBefore.size()), int(filesAfter.size()));
        QVERIFY2(cpu < 0.10, qPrintable(QString("CPU %1").arg(cpu)));
        QVERIFY2(filesAfter == filesBefore,
                 qPrintable(filesBefore.join(" ") + "\n -> " + filesAfter.join(" ") +
                            "\nthreads: " + threadsBefore.join(" ") + "\n -> " +
                            ProcessFigures::threads().join(" ")));

        // And a whole download still arrives byte for byte.
        r.robot.script = {Robot::file(r.pcProgram), Robot::box(QMessageBox::Ok)};
        r.click("cmbPCR74");
        QVERIFY(waitFor([&] { return r.robot.script.empty(); }, 10'000));
        QVERIFY(r.robot.seen.last().endsWith("| Data successfully transfered."));
        QCOMPARE(readAll(r.store + "/received-001.R74"), readAll(r.pcProgram));
    }

    // Megabytes of noise while the link is idle: once it stops, the next poll
    // is answered and shown.
    void noiseWhileIdle() {
        Run r({"--noise-rate", "500000"});
        QVERIFY(r.connected());
        r.robot.unscripted = QMessageBox::No;
        r.signalSim(SIGUSR1);
        // Long enough for a poll to go unanswered.
        const int largest = largestBuffer(r, 6000);
        r.signalSim(SIGUSR2);
        QElapsedTimer quiet;
        quiet.start();
        QVERIFY2(!r.status().endsWith(" In connection "), qPrintable(r.status()));
        QVERIFY2(waitFor([&] { return r.status().endsWith(" In connection "); }, kPollPeriodMs),
                 qPrintable(r.status() + " / " + r.robot.seen.join("; ")));
        const QString sent = r.simLog().section("noise off after ", 1, 1).section(' ', 0, 0);
        qInfo("idle noise: %s bytes, largest buffer %d, \" In connection \" %lld ms after the "
              "noise stopped, %d boxes",
              qPrintable(sent), largest, quiet.elapsed(), r.robot.boxes());
        QVERIFY(sent.toLongLong() >= 2'000'000);
        QVERIFY(largest <= 25001);
        QVERIFY2(r.robot.boxes() <= kBoxesPerFault, qPrintable(r.robot.seen.join("; ")));
    }

    // Noise in the middle of an upload spoils it; the operator repeats it and
    // saves the program whole.
    void noiseDuringAnUpload() {
        Run r({"--baud", "115200", "--noise-rate", "500000"});
        QVERIFY(r.connected());
        r.robot.unscripted = QMessageBox::No;
        r.robot.script = {Robot::box(QMessageBox::Yes)};
        r.click("cmbR74PC");
        QVERIFY(waitFor([&] { return r.app->app.link().state().BufPocet > 3000; }, 5000));
        r.signalSim(SIGUSR1);
        const int largest = largestBuffer(r, 2000);
        r.signalSim(SIGUSR2);
        QVERIFY2(waitFor([&] { return r.usable("cmbUlozit"); }, 20'000),
                 qPrintable(r.status() + " / " + r.robot.seen.join("; ")));
        QVERIFY2(r.robot.boxesContaining("Wrong transmit. Repeat?") == 1,
                 qPrintable(r.robot.seen.join("; ")));
        const QString saved = r.dir.path() + "/uploaded.R74";
        r.robot.script = {Robot::file(saved), Robot::box(QMessageBox::Ok)};
        r.click("cmbUlozit");
        QVERIFY(waitFor([&] { return r.robot.script.empty(); }, 3000));
        QCOMPARE(readAll(saved), readAll(r.r74Program));
        const QString sent = r.simLog().section("noise off after ", 1, 1).section(' ', 0, 0);
        qInfo("noise during an upload: %s bytes, largest buffer %d, %d boxes, program saved whole",
              qPrintable(sent), largest, r.robot.boxes());
        QVERIFY(largest <= 25001);
        QVERIFY2(r.robot.boxes() <= kBoxesPerFault + 1, qPrintable(r.robot.seen.join("; ")));
    }

    // The machine stops answering (its process is stopped, the line stays up)
    // and answers again later.
    void silentMachineAnswersAgain() {
        Run r;
        QVERIFY(r.connected());
        r.signalSim(SIGSTOP);
        QVERIFY2(
            waitFor([&] { return r.status().endsWith(" No connection "); }, kPollPeriodMs + 500),
            qPrintable(r.status()));
        QTest::qWait(kPollPeriodMs); // another poll goes unanswered
        r.signalSim(SIGCONT);
        QElapsedTimer back;
        back.start();
        QVERIFY2(waitFor([&] { return r.connected(0); }, kPollPeriodMs), qPrintable(r.status()));
        qInfo("silent machine: \" In connection \" %lld ms after it answered again, %d boxes",
              back.elapsed(), r.robot.boxes());
        QCOMPARE(r.robot.boxes(), 0);
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    if (const QByteArray env = qgetenv("ZORVA_HANGUPS"); !env.isEmpty()) hangUps = env.toInt();
    if (const auto n = takeIntOption(args, "--hangups")) hangUps = *n;
    QtLineFaultsTest test;
    return runLongTest(test, args, qint64(hangUps) * 30'000 + 300'000);
}

#include "QtLineFaults_test.moc"
