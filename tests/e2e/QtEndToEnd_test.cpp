// The real program (window, shell, QSerialPort adapter) against zorva-r74sim
// on a pseudo-terminal, in real time. A robot answers the message boxes and
// file dialogs as an operator would.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <memory>

#include "shell/QtApp.h"

using namespace zorva;

namespace {

// Answers modal boxes and file dialogs from a script; anything unscripted is
// answered with its default button (a file dialog is cancelled). Everything
// it saw is kept, in order.
class Robot : public QObject {
  public:
    // One scripted answer. isFile says whether it is meant for a file dialog. act() takes a step
    // only when the modal on screen is of the matching kind: a box step waiting ahead of a file
    // dialog stays queued while the dialog is cancelled, and a file step ahead of a box leaves the
    // box to its default button.
    struct Step {
        QMessageBox::StandardButton button = QMessageBox::Ok; // for a box
        QString file;                                         // for a file dialog
        bool isFile = false;
    };
    static Step box(QMessageBox::StandardButton b) { return {b, {}, false}; }
    static Step file(const QString& path) { return {QMessageBox::NoButton, path, true}; }

    // Consumed from the front as dialogs appear; tests wait for it to be empty as the sign that
    // every scripted dialog has come and gone.
    std::deque<Step> script;
    QStringList seen; // "box: title | text", "file: ShowSave"

    // The 50 ms timer keeps firing while a box or dialog runs its own event loop inside exec(),
    // which is how the robot reaches dialogs the program has opened and is blocked on.
    Robot() {
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, [this] { act(); });
        timer_.start();
    }

    int boxesContaining(const QString& text) const {
        int n = 0;
        for (const QString& s : seen)
            n += s.startsWith("box:") && s.contains(text);
        return n;
    }

  private:
    void act() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* mb = qobject_cast<QMessageBox*>(modal)) {
            seen << "box: " + mb->windowTitle() + " | " + mb->text();
            // The default button is the answer unless a box step is first in the script. If the
            // box lacks the scripted button, button() gives null; the step is still consumed and
            // the first button is clicked instead.
            QAbstractButton* b = mb->defaultButton();
            if (!script.empty() && !script.front().isFile) {
                b = mb->button(script.front().button);
                script.pop_front();
            }
            if (!b) b = mb->buttons().value(0);
            b->click();
        } else if (auto* fd = qobject_cast<QFileDialog*>(modal)) {
            seen << "file: " + fd->objectName();
            if (!script.empty() && script.front().isFile) {
                // The path is typed into the dialog's file name field and accept() is invoked, so
                // the dialog takes the name as if an operator had typed it and confirmed; the file
                // step is consumed first.
                fd->findChild<QLineEdit*>("fileNameEdit")->setText(script.front().file);
                script.pop_front();
                QMetaObject::invokeMethod(fd, "accept");
            } else {
                fd->reject();
            }
        }
    }
    QTimer timer_;
};

// A missing or unreadable file reads as an empty array, so comparing it with real content fails
// the comparison.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A program file: a 16-byte comment and a 21777-byte image.
QByteArray programBytes(const char* comment, int seed) {
    // Takes exactly the first 16 bytes of comment; both callers pass 16-character texts. The whole
    // file is 16 + 21777 = 21793 bytes. Byte i of the image is (i*31 + seed) mod 256, so seed 3
    // starts 3, 34, 65 and seed 7 starts 7, 38, 69. The two images differ in every byte, so a swap
    // would show.
    QByteArray p(comment, 16);
    for (int i = 0; i < 21777; ++i)
        p.append(char((i * 31 + seed) % 256));
    return p;
}

// Checks done, then lets events run for 20 ms at a time so the program, its timers and the robot
// keep working while the test waits. It gives false once more than ms has passed; with ms 0 it
// gives up after one 20 ms wait.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

// One run: a scratch folder, the simulator on a link in it, the program.
struct Run {
    // Declared first because the path members below are built from it, and members initialise in
    // declaration order. The folder and everything in it are removed when the Run is destroyed.
    QTemporaryDir dir;
    QString link = dir.path() + "/ttyR74";
    QString store = dir.path() + "/r74";
    QString r74Program = dir.path() + "/in-r74.R74";
    QString pcProgram = dir.path() + "/to-send.R74";
    std::unique_ptr<QProcess> sim;
    Robot robot;
    std::unique_ptr<QtApp> app;

    // The order matters. The working folder is set before ZORVAcfg.txt is written under a relative
    // name. Both program files and the simulator's link exist before the program is built.
    // ZORVA_COM1 names the link before QtApp is constructed and started. With withConfig false,
    // the folder has no configuration file.
    explicit Run(const QStringList& simArgs = {}, bool withConfig = true) {
        QDir::setCurrent(dir.path());
        if (withConfig) {
            QFile cfg("ZORVAcfg.txt");
            cfg.open(QIODevice::WriteOnly);
            // Its third line holds 9600,n,8,1, the settings the status line later shows as "COM1,
            // 9600,n,8,1".
            cfg.write("1,\"jazyk\"\r\n1,\"port COMM\"\r\n\"9600,n,8,1\",\"x\"\r\n");
        }
        writeFile(r74Program, programBytes("R74 SIDE PROG 01", 3));
        writeFile(pcProgram, programBytes("PC SIDE PROG 002", 7));
        startSim(simArgs);
        qputenv("ZORVA_COM1", link.toLocal8Bit());
        app = std::make_unique<QtApp>();
        app->start();
    }
    // The program is torn down before the simulator is stopped. The working folder moves out of
    // the scratch folder before QTemporaryDir removes it.
    ~Run() {
        app.reset();
        stopSim();
        QDir::setCurrent(QDir::tempPath());
    }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    // Replaces the process pointer, so tests stop a running simulator first. Waits up to 5 s for
    // the link to appear; on timeout the QTRY macro fails the test and returns from this function.
    void startSim(const QStringList& extra) {
        sim = std::make_unique<QProcess>();
        sim->setProgram(QStringLiteral(ZORVA_R74SIM));
        sim->setArguments(QStringList{link, "--store", store, "--program", r74Program, "--log",
                                      dir.path() + "/r74sim.log"} +
                          extra);
        // The simulator's error output goes straight to the test's, so its messages show in the
        // test log.
        sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim->start();
        sim->waitForStarted();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 5000);
    }
    // Asks the process to end, then kills it after 3 s. With no simulator it returns at once, so
    // the destructor's call after a test's own stop does nothing.
    void stopSim() {
        if (!sim) return;
        sim->terminate();
        if (!sim->waitForFinished(3000)) sim->kill();
        sim.reset();
    }

    QString simLog() const { return QString::fromUtf8(readAll(dir.path() + "/r74sim.log")); }
    QString status() const { return app->window.findChild<QLabel*>("StatusText")->text(); }
    QPushButton* button(const char* name) const {
        return qobject_cast<QPushButton*>(app->window.control(QString::fromLatin1(name)));
    }
    bool usable(const char* name) const {
        QPushButton* b = button(name);
        return b->isVisible() && b->isEnabled();
    }
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    // The first poll has been answered and a tick has enabled the buttons.
    bool connected(int ms = 6500) {
        return waitFor(
            [&] {
                return status().endsWith(" In connection ") &&
                       app->app.link().state().StavPr == 1 &&
                       app->app.form1().lblStav_Pr.caption == "1";
            },
            ms);
    }
};

} // namespace

class QtEndToEndTest : public QObject {
    Q_OBJECT
  private slots:
    // Turning off quit-on-last-window keeps the application alive when one test's window closes,
    // since every test builds and destroys its own program.
    void initTestCase() {
        setupApplication();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void firstStartWithoutConfiguration() {
        // Without a configuration the program shows exactly two boxes, the configuration error and
        // the saved notice, both answered with default buttons. It leaves a 68-byte ZORVAcfg.txt
        // behind.
        Run r({}, false);
        QCOMPARE(r.robot.seen.size(), 2);
        QVERIFY2(r.robot.seen[0].startsWith(
                     "box: Chybný konfigurační soubor | Error # 53 was generated by ZORVA\n"),
                 qPrintable(r.robot.seen[0]));
        QVERIFY(r.robot.seen[1].contains("Konfigurace uložena do souboru ZORVAcfg.txt"));
        QCOMPARE(readAll("ZORVAcfg.txt").size(), 68);
        QCOMPARE(r.app->window.menu("mnuKonfig")->title(), QString("&Konfigurace"));
        QVERIFY(waitFor([&] { return r.status().endsWith(" Spojení navázáno "); }, 6500));
    }

    void connectionShownWithinOnePollPeriod() {
        Run r;
        QVERIFY(r.robot.seen.isEmpty());
        // Read before any poll is answered, the status shows only the port and its settings.
        QCOMPARE(r.status(), QString("COM1, 9600,n,8,1"));
        QVERIFY2(waitFor([&] { return r.status() == "COM1, 9600,n,8,1 In connection "; }, 6000),
                 qPrintable(r.status()));
        QVERIFY(waitFor([&] { return r.usable("cmbR74PC") && r.usable("cmbPCR74"); }, 1000));
    }

    void uploadIsSavedByteForByte() {
        Run r;
        QVERIFY(r.connected());
        r.click("cmbR74PC");
        QVERIFY(waitFor([&] { return r.usable("cmbUlozit"); }, 10'000));
        QCOMPARE(r.app->window.findChild<QLabel*>("lblKoment")->text(),
                 QString("R74 SIDE PROG 01"));
        const QString saved = r.dir.path() + "/uploaded.R74";
        // The save dialog gets the file name, then the confirmation box gets OK.
        r.robot.script = {Robot::file(saved), Robot::box(QMessageBox::Ok)};
        r.click("cmbUlozit");
        QVERIFY(waitFor([&] { return r.robot.script.empty(); }, 3000));
        QCOMPARE(readAll(saved), readAll(r.r74Program));
        QVERIFY(r.robot.seen.last().contains("Data saved into file " + saved));
        QCOMPARE(r.app->window.windowTitle(), saved);
    }

    void downloadArrivesByteForByte() {
        Run r;
        QVERIFY(r.connected());
        r.robot.script = {Robot::file(r.pcProgram), Robot::box(QMessageBox::Ok)};
        r.click("cmbPCR74");
        QVERIFY(waitFor([&] { return r.robot.script.empty(); }, 10'000));
        QVERIFY2(r.robot.seen.last().endsWith("| Data successfully transfered."),
                 qPrintable(r.robot.seen.join("; ")));
        QCOMPARE(readAll(r.store + "/received-001.R74"), readAll(r.pcProgram));
    }

    void nakAndYesRepeatsTheDownload() {
        // The simulator NAKs the first download only. Yes repeats the transfer, and the repeat
        // opens the file dialog again, hence the second file step.
        Run r({"--fault", "nak", "--fault-count", "1"});
        QVERIFY(r.connected());
        r.robot.script = {Robot::file(r.pcProgram), Robot::box(QMessageBox::Yes),
                          Robot::file(r.pcProgram), Robot::box(QMessageBox::Ok)};
        r.click("cmbPCR74");
        QVERIFY2(waitFor([&] { return r.robot.script.empty(); }, 15'000),
                 qPrintable(r.robot.seen.join("; ") + "\n" + r.simLog()));
        QVERIFY2(r.robot.boxesContaining("Notice |  Received NAK  Wrong transmit. Repeat? ") == 1,
                 qPrintable(r.robot.seen.join("; ")));
        QVERIFY2(r.robot.seen.last().endsWith("| Data successfully transfered."),
                 qPrintable(r.robot.seen.join("; ") + "\n" + r.simLog()));
        // Either stored name passes, so the test does not depend on whether the NAKed attempt was
        // stored.
        QVERIFY(QFileInfo::exists(r.store + "/received-001.R74") ||
                QFileInfo::exists(r.store + "/received-002.R74"));
    }

    void confirmationTimeoutAsks() {
        Run r({"--fault", "no-confirm"});
        QVERIFY(r.connected());
        // No declines the repeat; the send state StavVy then has to fall back to 0 within a
        // second.
        r.robot.script = {Robot::file(r.pcProgram), Robot::box(QMessageBox::No)};
        r.click("cmbPCR74");
        QVERIFY2(waitFor([&] { return r.robot.script.empty(); }, 10'000),
                 qPrintable(r.robot.seen.join("; ")));
        QVERIFY2(r.robot.boxesContaining("Notice |  Time Error Wrong transmit. Repeat? ") == 1,
                 qPrintable(r.robot.seen.join("; ")));
        QVERIFY(waitFor([&] { return r.app->app.link().state().StavVy == 0; }, 1000));
    }

    void garbageBeforeAnAckStillConnects() {
        Run r({"--fault", "garbage"});
        QVERIFY2(r.connected(), qPrintable(r.status()));
        QVERIFY(r.robot.seen.isEmpty());
    }

    void hangUpDuringADownloadIsToldOnceAndTheProgramReconnects() {
        // No box step is scripted, so the disconnection box gets its default button. seen then
        // holds the file dialog and that one box, and the 1.5 s wait checks that no second box
        // follows.
        Run r({"--fault", "hangup:5000"});
        QVERIFY(r.connected());
        r.robot.script = {Robot::file(r.pcProgram)};
        r.click("cmbPCR74");
        // The robot answers the message; nothing else may come for a while.
        QVERIFY(waitFor([&] { return r.robot.seen.size() >= 2; }, 5000));
        QTest::qWait(1500);
        QCOMPARE(r.robot.seen.size(), 2);
        QVERIFY2(r.robot.seen[1].contains("disconnected"), qPrintable(r.robot.seen[1]));
        QCOMPARE(r.app->app.link().state().StavVy, 0);

        // A new simulator starts on the same link path, and the program has to reconnect without a
        // restart. The check against received-001 expects the interrupted download to have left no
        // stored file.
        r.stopSim();
        r.startSim({});
        QVERIFY2(
            waitFor([&] { return r.status().endsWith(" In connection ") && r.usable("cmbPCR74"); },
                    7000),
            qPrintable(r.status() + " / " + r.robot.seen.join("; ")));
        // And it works again.
        r.robot.script = {Robot::file(r.pcProgram), Robot::box(QMessageBox::Ok)};
        r.click("cmbPCR74");
        QVERIFY(waitFor([&] { return r.robot.script.empty(); }, 10'000));
        QCOMPARE(readAll(r.store + "/received-001.R74"), readAll(r.pcProgram));
    }

    // At 9600 bit/s the 21800-byte data frame takes 22.71 s on the line.
    void pacedUploadTakesTheLineTime() {
        // On a 9600,n,8,1 line each byte takes 10 bits, so 21800 bytes take 21800 × 10 / 9600 =
        // 22.71 s. The lower bound checks that the transfer is paced to the line; the upper bound
        // allows for the ticks.
        Run r({"--baud", "9600"});
        QVERIFY(r.connected());
        QElapsedTimer t;
        t.start();
        r.click("cmbR74PC");
        QVERIFY(waitFor([&] { return r.usable("cmbUlozit"); }, 30'000));
        const double seconds = double(t.elapsed()) / 1000.0;
        qInfo("click to Save button at 9600 bit/s: %.2f s (line time 22.71 s)", seconds);
        QVERIFY(seconds > 22.7);
        QVERIFY(seconds < 27.0); // a click waits for a tick; completion for two more
    }
};

QTEST_MAIN(QtEndToEndTest)
#include "QtEndToEnd_test.moc"
