// zorva-soak: back-to-back cycles of upload, save and download between the
// real program and zorva-r74sim at its highest speed, with faults mixed in:
// the simulator is started anew every few cycles with the next fault of a
// list, each taking only some of its chances. A robot answers as an operator
// would, repeating every transfer the program offers to repeat. Reports the
// mismatches (every saved file must equal the simulator's program, every file
// the simulator stored must equal the one sent), the program's memory and open
// files after warm-up and at the end, and the slowest cycle.
//
//   zorva-soak [--cycles N] [--segment M] [QtTest options]   (scripts/soak.sh N)

#include "E2eSupport.h"

#include <algorithm>
#include <vector>

using namespace zorva;
using namespace zorva::e2e;

namespace {

int cycles = 5;
int segment = 10; // cycles with one fault setting

struct FaultSetting {
    const char* name;
    QStringList args;
};

const FaultSetting kFaults[] = {
    {"none", {}},
    {"NAK every 3rd program frame", {"--fault", "nak", "--fault-every", "3"}},
    {"bad checksum every 3rd data frame", {"--fault", "bad-checksum", "--fault-every", "3"}},
    {"no confirmation every 4th program frame", {"--fault", "no-confirm", "--fault-every", "4"}},
    {"data frame one byte short every 3rd", {"--fault", "short", "--fault-every", "3"}},
    {"garbage before every 2nd ACK", {"--fault", "garbage", "--fault-every", "2"}},
    {"400 ms pause in every 3rd data frame", {"--fault", "pause:8000:400", "--fault-every", "3"}},
    {"bad check byte in every 5th ACK", {"--fault", "ack-check", "--fault-every", "5"}},
};
constexpr int kFaultSettings = int(std::size(kFaults));

// A transfer, a repeat after a fault and the poll that must come before it.
constexpr int kTransferMs = 40'000;

// Clicks a button once it can be used, and again should the click have come
// just as an unanswered poll made it unusable.
bool begin(Run& r, const char* button, const std::function<bool()>& begun) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kTransferMs) {
        if (!waitFor([&] { return r.usable(button); }, int(kTransferMs - t.elapsed()))) break;
        r.click(button);
        if (waitFor(begun, 1000)) return true;
    }
    return false;
}

QStringList storedFiles(const Run& r) {
    return QDir(r.store).entryList(QDir::Files, QDir::Name);
}

} // namespace

class QtSoak : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        setupApplication();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void soak() {
        Run r;
        QVERIFY(r.connected());
        const QString saved = r.dir.path() + "/saved.R74";
        r.robot.unscripted = QMessageBox::Yes; // repeat whatever failed
        r.robot.unscriptedFile = [&](const QString& dialog) {
            return dialog == "ShowSave" ? saved : r.pcProgram;
        };
        const QByteArray r74Program = readAll(r.r74Program);
        const QByteArray pcProgram = readAll(r.pcProgram);
        // Warm-up: once round the fault list, where each fault first brings
        // its boxes and dialogs, or half a short run.
        const int fullRound = segment * kFaultSettings;
        const int warmUp = std::min(fullRound, std::max(1, cycles / 2));
        // Memory is judged only after a warm-up that went round every fault:
        // before that, a fault's first boxes and dialogs, and Qt's pixmap
        // cache growing with every file dialog up to its limit, still add to it.
        const bool judgeMemory = warmUp == fullRound;

        int mismatches = 0;
        long rssWarm = 0;
        long heapWarm = 0;
        QStringList filesWarm;
        std::vector<double> seconds;
        int slowest = 0;
        QElapsedTimer total;
        total.start();
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const FaultSetting& fault = kFaults[(cycle / segment) % kFaultSettings];
            if (cycle > 0 && cycle % segment == 0) {
                r.stopSim();
                r.startSim(fault.args);
            }
            QElapsedTimer t;
            t.start();
            const QString where = QString("cycle %1 (fault: %2)").arg(cycle + 1).arg(fault.name);

            // Upload and save.
            QVERIFY2(begin(r, "cmbR74PC",
                           [&] {
                               const LinkState& s = r.app->app.link().state();
                               return s.Pozadavek == 32 || s.StavPr >= 2;
                           }),
                     qPrintable(where + ": upload did not start, " + r.status()));
            QVERIFY2(waitFor([&] { return r.usable("cmbUlozit"); }, kTransferMs),
                     qPrintable(where + ": no program, " + r.status() + " / " +
                                r.robot.seen.join("; ")));
            r.click("cmbUlozit");
            QVERIFY2(waitFor([&] { return r.robot.boxesContaining("Data saved into file ") == 1; },
                             5000),
                     qPrintable(where + ": not saved, " + r.robot.seen.join("; ")));
            if (readAll(saved) != r74Program) {
                ++mismatches;
                qWarning("%s: the saved file differs from the simulator's program",
                         qPrintable(where));
            }
            QFile::remove(saved);

            // Download.
            const QStringList before = storedFiles(r);
            QVERIFY2(begin(r, "cmbPCR74", [&] { return r.app->app.link().state().StavVy != 0; }),
                     qPrintable(where + ": download did not start, " + r.status()));
            QVERIFY2(
                waitFor(
                    [&] { return r.robot.boxesContaining("Data successfully transfered.") == 1; },
                    kTransferMs),
                qPrintable(where + ": download not confirmed, " + r.robot.seen.join("; ")));
            QStringList stored = storedFiles(r);
            for (const QString& f : before)
                stored.removeAll(f);
            if (stored.isEmpty()) {
                ++mismatches;
                qWarning("%s: the simulator stored nothing", qPrintable(where));
            }
            for (const QString& f : stored) {
                if (readAll(r.store + "/" + f) != pcProgram) {
                    ++mismatches;
                    qWarning("%s: %s differs from the file sent", qPrintable(where), qPrintable(f));
                }
                QFile::remove(r.store + "/" + f);
            }

            r.robot.seen.clear();
            seconds.push_back(double(t.elapsed()) / 1000.0);
            if (seconds.back() > seconds[std::size_t(slowest)]) slowest = cycle;
            qInfo("cycle %d (fault: %s): %.1f s, VmRSS %ld kB, heap in use %ld kB", cycle + 1,
                  fault.name, seconds.back(), ProcessFigures::rssKb(),
                  ProcessFigures::heapInUseKb());
            if (cycle + 1 == warmUp) {
                rssWarm = ProcessFigures::rssKb();
                heapWarm = ProcessFigures::heapInUseKb();
                filesWarm = ProcessFigures::openFiles();
            }
        }
        const long rssEnd = ProcessFigures::rssKb();
        const QStringList filesEnd = ProcessFigures::openFiles();
        const int faults = int(r.simLog().count("(fault "));
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        qInfo("soak: %d cycles in %.0f s (%.2f cycles a second), %d faults applied, "
              "%d mismatches",
              cycles, double(total.elapsed()) / 1000.0, cycles / (double(total.elapsed()) / 1000.0),
              faults, mismatches);
        qInfo("soak: memory (VmRSS) %ld kB after warm-up (%d cycles), %ld kB at the end: "
              "growth %ld kB",
              rssWarm, warmUp, rssEnd, rssEnd - rssWarm);
        if (!judgeMemory) {
            qInfo("soak: memory not judged: a warm-up of %d cycles does not go round all %d "
                  "faults; a run of %d cycles or more does",
                  warmUp, kFaultSettings, 2 * fullRound);
        }
        qInfo("soak: heap in use %ld kB after warm-up, %ld kB at the end", heapWarm,
              ProcessFigures::heapInUseKb());
        qInfo("soak: open files %d after warm-up, %d at the end", int(filesWarm.size()),
              int(filesEnd.size()));
        qInfo("soak: slowest cycle %d (fault: %s) %.1f s, median %.1f s", slowest + 1,
              kFaults[(slowest / segment) % kFaultSettings].name, sorted.back(),
              sorted[sorted.size() / 2]);
        QCOMPARE(mismatches, 0);
        if (judgeMemory) {
            QVERIFY2(rssEnd - rssWarm < 1024, "memory grew by 1 MB or more after warm-up");
        }
        QVERIFY2(filesEnd == filesWarm,
                 qPrintable(filesWarm.join(" ") + "\n -> " + filesEnd.join(" ")));
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    for (const auto& [option, value] : {std::pair{"--cycles", &cycles}, {"--segment", &segment}}) {
        if (const auto n = takeIntOption(args, option)) *value = std::max(1, *n);
    }
    QtSoak soak;
    return runLongTest(soak, args, qint64(cycles) * 120'000 + 300'000);
}

#include "QtSoak.moc"
