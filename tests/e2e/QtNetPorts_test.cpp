// The real program against zorva-r74sim behind ser2net, a serial device
// server, on the loopback interface: ZORVA_COM1 names rfc2217:// or tcp://,
// ser2net carries the line to the simulator's pseudo-terminal. Transfers both
// ways byte for byte, 0xFF in data and checks, the line's speed set from the
// window, the download paced at the line's speed and bits a character, and a
// device server that goes away and comes back.

#include "E2eSupport.h"
#include "Ser2net.h"

#include "link/Frames.h"
#include "port/PortSettings.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace zorva;
using namespace zorva::e2e;

namespace {

// A run whose port is on ser2net.
struct NetRun {
    std::unique_ptr<Ser2net> server;
    Run run;
    NetRun(bool rfc2217, const QStringList& simArgs = {}, const char* settings = "9600,n,8,1")
        : run(simArgs, true, settings, [&](Run& r) {
              server = std::make_unique<Ser2net>(r.dir.path(), r.link, rfc2217);
              return server->address(rfc2217);
          }) {}
};

// The program file with its last byte chosen so that the frame's check ends in 0xFF.
void checkEndingInFF(const QString& path) {
    QByteArray bytes = readAll(path);
    std::int32_t sum = byteSum(0, frame::ProgramHeader);
    sum = byteSum(
        sum, {reinterpret_cast<const std::uint8_t*>(bytes.data()), std::size_t(bytes.size() - 1)});
    bytes[bytes.size() - 1] = char((1 - sum) & 0xFF);
    Run::writeFile(path, bytes);
    std::int32_t whole = byteSum(0, frame::ProgramHeader);
    whole = byteSum(whole, {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            std::size_t(bytes.size())});
    QCOMPARE(trailer(whole)[1], std::uint8_t{0xFF});
}

// The speed last set on the simulator's line, from its log; 0 before any.
long lastLineSpeed(const Run& r) {
    const QStringList lines = r.simLog().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const qsizetype at = it->indexOf(QLatin1String("line speed set to "));
        if (at >= 0) return it->mid(at + 18).section(' ', 0, 0).toLong();
    }
    return 0;
}

// Line time of the program frame at 9600 bit/s (header, 21793 bytes,
// trailer), each byte with the bits its settings give it.
double lineSeconds(const char* settings) {
    return (4 + frame::ProgramBytes + 2) * parseSettings(settings).bitsPerChar() / 9600.0;
}

} // namespace

class QtNetPortsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        setupApplication();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // The speed in ZORVA's settings, not the device server's own (2400), is
    // what the device gets, and the port window's opening the port again
    // (choosing its port) sets it again, here after somebody else changed it.
    void theSettingsSpeedIsWhatTheDeviceGets() {
        NetRun n(true, {"--baud", "115200"}, "4800,n,8,1");
        Run& r = n.run;
        QVERIFY2(r.connected(), qPrintable(r.status()));
        QVERIFY2(waitFor([&] { return lastLineSpeed(r) == 4800; }, 5000), qPrintable(r.simLog()));

        const int line = ::open(r.link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(line >= 0);
        termios t{};
        QVERIFY(::tcgetattr(line, &t) == 0);
        ::cfsetspeed(&t, B1200);
        QVERIFY(::tcsetattr(line, TCSANOW, &t) == 0);
        ::close(line);
        QVERIFY2(waitFor([&] { return lastLineSpeed(r) == 1200; }, 5000), qPrintable(r.simLog()));

        QtApp& a = *r.app;
        a.window.dispatch([&] { a.app.click(Command::mnuCom); });
        a.window.dispatch([&] { a.app.clickOption(OptionGroup::optCom, 0); }); // COM1 again
        QVERIFY2(waitFor([&] { return lastLineSpeed(r) == 4800; }, 5000), qPrintable(r.simLog()));
        QVERIFY2(r.connected(), qPrintable(r.status()));
    }

    void transfersArriveByteForByte_data() { addServerKinds(); }
    // The program data hold every byte value, 0xFF too; every poll and ACK
    // carries 0xFF, and the download's check is made to end in it.
    void transfersArriveByteForByte() {
        QFETCH(bool, rfc2217);
        NetRun n(rfc2217, {"--baud", "115200"}, "115200,n,8,1");
        Run& r = n.run;
        QVERIFY2(r.connected(), qPrintable(r.status()));
        QCOMPARE(r.status(), QString("COM1, 115200,n,8,1 In connection "));

        checkEndingInFF(r.pcProgram);
        r.robot.script = {Robot::file(r.pcProgram), Robot::box(QMessageBox::Ok)};
        r.click("cmbPCR74");
        QVERIFY2(waitFor([&] { return r.robot.script.empty(); }, 30'000),
                 qPrintable(r.robot.seen.join("; ")));
        QVERIFY2(r.robot.seen.last().endsWith("| Data successfully transfered."),
                 qPrintable(r.robot.seen.join("; ")));
        QCOMPARE(readAll(r.store + "/received-001.R74"), readAll(r.pcProgram));
        QVERIFY(waitFor([&] { return r.usable("cmbR74PC"); }, 3000));
        r.click("cmbR74PC");
        QVERIFY(waitFor([&] { return r.usable("cmbUlozit"); }, 10'000));
        const QString saved = r.dir.path() + "/uploaded.R74";
        r.robot.script = {Robot::file(saved), Robot::box(QMessageBox::Ok)};
        r.click("cmbUlozit");
        QVERIFY(waitFor([&] { return r.robot.script.empty(); }, 3000));
        QCOMPARE(readAll(saved), readAll(r.r74Program));

        QCOMPARE(r.robot.boxes(), 2);
    }

    void downloadTakesTheLineTime_data() {
        QTest::addColumn<QString>("settings");
        for (const char* settings : {"9600,n,8,1", "9600,e,8,2", "9600,n,8,2"})
            QTest::newRow(settings) << QString(settings);
    }
    // The socket takes the whole program at once; the pump still keeps the
    // line busy from the first byte to the last, at its bits a character
    // (10, 12 and 11 here), and the confirmation comes after the line time
    // without a false time-out.
    void downloadTakesTheLineTime() {
        QFETCH(QString, settings);
        const QByteArray text = settings.toLatin1();
        NetRun n(true, {}, text.constData());
        Run& r = n.run;
        QVERIFY(r.connected());
        r.robot.script = {Robot::file(r.pcProgram), Robot::box(QMessageBox::Ok)};
        QElapsedTimer t;
        r.click("cmbPCR74");
        int emptyWhileSending = 0;
        int samples = 0;
        bool trailerSent = false;
        // From the first byte of the frame to the confirmation, which ends
        // the wait for it (state 5).
        QVERIFY2(waitFor(
                     [&] {
                         const LinkState& s = r.app->app.link().state();
                         if (s.StavVy >= 2 && !t.isValid()) t.start();
                         if (s.StavVy == 3) {
                             ++samples;
                             emptyWhileSending += r.app->port.OutBufferCount() == 0;
                         }
                         trailerSent = trailerSent || s.StavVy == 5;
                         return trailerSent && s.StavVy != 5;
                     },
                     40'000),
                 qPrintable(r.robot.seen.join("; ")));
        const double seconds = double(t.elapsed()) / 1000.0;
        const double line = lineSeconds(text.constData());
        qInfo("download through ser2net at %s: %.2f s, line time %.2f s (%+.2f %%)",
              text.constData(), seconds, line, (seconds / line - 1) * 100);
        QVERIFY(waitFor([&] { return r.robot.script.empty(); }, 1000));
        QVERIFY2(r.robot.seen.last().endsWith("| Data successfully transfered."),
                 qPrintable(r.robot.seen.join("; ")));
        QCOMPARE(r.robot.boxesContaining("Time Error"), 0);
        QVERIFY(samples > 100);
        QCOMPARE(emptyWhileSending, 0);
        // The last write leaves at most 450 bytes to the line, and the
        // simulator reads them at once.
        const double lastWrite = 450 * parseSettings(text.constData()).bitsPerChar() / 9600.0;
        QVERIFY2(seconds > line - lastWrite, qPrintable(QString::number(seconds)));
        QVERIFY2(seconds < line * 1.01, qPrintable(QString::number(seconds)));
        QCOMPARE(readAll(r.store + "/received-001.R74"), readAll(r.pcProgram));
    }

    // ser2net goes away in the middle of a download, then of an upload, and
    // comes back: a few boxes, not a flood, and the connection again without
    // restarting the program.
    void deviceServerStoppedAndStartedAgain() {
        NetRun n(true, {"--baud", "115200"}, "115200,n,8,1");
        Run& r = n.run;
        QVERIFY(r.connected());
        r.robot.unscripted = QMessageBox::No;
        for (const bool download : {true, false}) {
            const int boxesBefore = r.robot.boxes();
            if (download) {
                r.robot.script = {Robot::file(r.pcProgram)};
                r.click("cmbPCR74");
                QVERIFY(waitFor([&] { return r.app->app.link().state().StavVy == 3; }, 5000));
            } else {
                r.click("cmbR74PC");
                QVERIFY(waitFor([&] { return r.app->app.link().state().BufPocet > 2000; }, 8000));
            }
            n.server->stop();
            // Two poll periods with the server away.
            QTest::qWait(10'500);
            const int boxes = r.robot.boxes() - boxesBefore;
            QVERIFY2(boxes >= 1 && boxes <= 4, qPrintable(r.robot.seen.join("; ")));
            QVERIFY(!r.status().endsWith(" In connection "));
            QElapsedTimer t;
            t.start();
            n.server->start();
            QVERIFY2(r.connected(5000 + 2000),
                     qPrintable(r.status() + " / " + r.robot.seen.join("; ")));
            qInfo("%s: connected again %.2f s after ser2net started (poll period 5 s)",
                  download ? "download" : "upload", double(t.elapsed()) / 1000.0);
        }
        // And it works again.
        r.robot.script = {Robot::file(r.pcProgram), Robot::box(QMessageBox::Ok)};
        r.click("cmbPCR74");
        QVERIFY2(waitFor([&] { return r.robot.script.empty(); }, 10'000),
                 qPrintable(r.robot.seen.join("; ")));
        QVERIFY(r.robot.seen.last().endsWith("| Data successfully transfered."));
    }

    void unreachableAddressesAreNamed_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("says");
        const QString refused = QStringLiteral("rfc2217://127.0.0.1:%1").arg(freePort());
        QTest::newRow("refused") << refused << refused + " refused the connection";
        QTest::newRow("unknown name")
            << "tcp://no-such-machine.invalid:2000"
            << "tcp://no-such-machine.invalid:2000 cannot find the host no-such-machine.invalid";
    }
    // Each keep-alive poll finds the port still away and says why, as with a
    // local device that is not there; the window never waits for the network.
    void unreachableAddressesAreNamed() {
        QFETCH(QString, address);
        QFETCH(QString, says);
        Run r({}, true, "9600,n,8,1", [&](Run&) { return address; });
        QElapsedTimer t;
        t.start();
        qint64 longestGap = 0;
        qint64 last = 0;
        waitFor(
            [&] {
                longestGap = std::max(longestGap, t.elapsed() - last);
                last = t.elapsed();
                return false;
            },
            11'000);
        QVERIFY2(r.robot.boxes() >= 1 && r.robot.boxes() <= 2, qPrintable(r.robot.seen.join("; ")));
        QVERIFY2(r.robot.boxesContaining(says) == r.robot.boxes(),
                 qPrintable(r.robot.seen.join("; ")));
        QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
        QVERIFY(!r.status().endsWith(" In connection "));
    }
};

QTEST_MAIN(QtNetPortsTest)
#include "QtNetPorts_test.moc"
