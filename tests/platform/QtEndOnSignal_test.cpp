#include <QtTest>

#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <memory>

#include "platform/QtEndOnSignal.h"
#include "shell/QtApp.h"

using namespace zorva;

namespace {

// A free device for the program to open: the far end of a pseudo-terminal.
class PseudoTerminal {
  public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            device_ = ::ptsname(master_);
    }
    ~PseudoTerminal() {
        if (master_ >= 0) ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    const QByteArray& device() const { return device_; }

  private:
    int master_ = -1;
    QByteArray device_;
};

const QByteArray Config = "0,\"jazyk\"\r\n1,\"port COMM\"\r\n\"9600,n,8,1\",\"x\"\r\n";

void writeConfig(const QString& dir) {
    QFile f(dir + "/ZORVAcfg.txt");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Config);
}

// Ports 1 to 4 point at com1 to com4 in dir, which do not exist, except those
// that are given a device.
void pointPortsInto(const QString& dir, const QMap<int, QByteArray>& devices = {}) {
    for (int n = 1; n <= 4; ++n)
        qputenv(qPrintable(QStringLiteral("ZORVA_COM%1").arg(n)),
                devices.value(n, QFile::encodeName(dir + QStringLiteral("/com%1").arg(n))));
}

// A fresh working folder for the program, whose COM1 is a free device and
// whose other ports do not exist.
struct ProgramFolder {
    QTemporaryDir dir;
    PseudoTerminal line;
    ProgramFolder() { pointPortsInto(dir.path(), {{1, line.device()}}); }
    bool ready() const { return dir.isValid() && !line.device().isEmpty(); }
    QString path() const { return dir.path(); }
    QString filePath(const QString& name) const { return dir.filePath(name); }
};

// One line of /proc/<pid>/status as a signal mask ("SigCgt", "SigIgn").
std::uint64_t signalMask(qint64 pid, const char* line) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QByteArray prefix = QByteArray(line) + ':';
    for (const QByteArray& l : status.readAll().split('\n'))
        if (l.startsWith(prefix)) return l.mid(prefix.size()).trimmed().toULongLong(nullptr, 16);
    return 0;
}

bool inMask(std::uint64_t mask, int signal) {
    return (mask >> (signal - 1)) & 1;
}

} // namespace

class QtEndOnSignalTest : public QObject {
    Q_OBJECT
  private slots:
    void aSignalToEndEndsTheProgramInTheEventLoop_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void aSignalToEndEndsTheProgramInTheEventLoop() {
        QFETCH(int, signal);
        int ended = 0;
        QtEndOnSignal endOnSignal([&] { ++ended; });
        std::raise(signal);
        QCOMPARE(ended, 0); // not from inside the signal handler
        QTRY_COMPARE(ended, 1);
    }

    // A signal that came while the program ended its work without the event
    // loop is there to be asked for.
    void aSignalNotYetInTheEventLoopIsPending() {
        int ended = 0;
        QtEndOnSignal endOnSignal([&] { ++ended; });
        QCOMPARE(endOnSignal.pending(), 0);
        std::raise(SIGTERM);
        QCOMPARE(endOnSignal.pending(), SIGTERM);
        QCOMPARE(ended, 0);
        QCoreApplication::processEvents();
        QCOMPARE(ended, 0); // taken once, by pending()
    }

    void aSignalStartedIgnoredStaysIgnored_data() {
        aSignalToEndEndsTheProgramInTheEventLoop_data();
    }
    void aSignalStartedIgnoredStaysIgnored();
    void endedDuringAStartupBoxStartupGoesNoFurther_data();
    void endedDuringAStartupBoxStartupGoesNoFurther();
    void theProgramStartedUnderNohupKeepsRunningOnAHangUp();
    void theProgramEndedDuringItsFirstBoxExitsAtOnceWritingNothing();
    void aSignalBeforeTheHandlerIsInPlaceEndsTheProgramAsTheHandlerWould_data();
    void aSignalBeforeTheHandlerIsInPlaceEndsTheProgramAsTheHandlerWould();

  private:
    // Starts the real program in dir, with SIGHUP ignored as nohup leaves it
    // when asked, and waits until it has set up its handling of signals.
    void startProgram(QProcess& program, const QString& dir, bool hangUpIgnored);
};

void QtEndOnSignalTest::aSignalStartedIgnoredStaysIgnored() {
    QFETCH(int, signal);
    const auto inherited = std::signal(signal, SIG_IGN);
    {
        int ended = 0;
        QtEndOnSignal endOnSignal([&] { ++ended; });
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        QVERIFY(now.sa_handler == SIG_IGN);
        std::raise(signal);
        QTest::qWait(100);
        QCOMPARE(ended, 0);
        // The others still end the program.
        std::raise(signal == SIGTERM ? SIGINT : SIGTERM);
        QTRY_COMPARE(ended, 1);
    }
    struct sigaction after {};
    ::sigaction(signal, nullptr, &after);
    QVERIFY2(after.sa_handler == SIG_IGN, "given back as it was found");
    std::signal(signal, inherited);
}

// The whole program, ended by SIGTERM while a start-up box is open: the box
// closes and nothing of start-up runs on.
void QtEndOnSignalTest::endedDuringAStartupBoxStartupGoesNoFurther_data() {
    QTest::addColumn<bool>("withConfig");
    QTest::addColumn<int>("portOpening"); // the port number that opens
    QTest::addColumn<int>("endedInBox");  // 1-based
    QTest::addColumn<bool>("configWritten");
    QTest::newRow("missing configuration") << false << 1 << 1 << false;
    QTest::newRow("configuration saved") << false << 1 << 2 << true;
    QTest::newRow("port cannot be opened") << true << 2 << 1 << false;
}

void QtEndOnSignalTest::endedDuringAStartupBoxStartupGoesNoFurther() {
    QFETCH(bool, withConfig);
    QFETCH(int, portOpening);
    QFETCH(int, endedInBox);
    QFETCH(bool, configWritten);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = QDir::currentPath();
    const auto back = qScopeGuard([&] { QDir::setCurrent(home); });
    QVERIFY(QDir::setCurrent(dir.path()));
    if (withConfig) writeConfig(dir.path());
    PseudoTerminal line;
    QVERIFY(!line.device().isEmpty());
    pointPortsInto(dir.path(), {{portOpening, line.device()}});

    {
        QtApp zorva{PortNames(environ)};
        QtEndOnSignal endOnSignal([&zorva] { zorva.window.close(); });
        QSignalSpy ended(&zorva.window, &QtMainWindow::programEnded);

        // Watches for boxes: ends the program in the chosen one, and closes
        // any that comes after it, so that a fault shows instead of hanging.
        QStringList boxes;
        QPointer<QWidget> seen;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box || box == seen) return;
            seen = box;
            auto* message = qobject_cast<QMessageBox*>(box);
            boxes << (message ? message->text() : box->objectName());
            if (boxes.size() == endedInBox)
                std::raise(SIGTERM);
            else if (boxes.size() > endedInBox)
                box->close();
            else if (message)
                message->button(QMessageBox::Ok)->click();
        });
        watch.start(10);
        zorva.start();
        watch.stop();

        QVERIFY2(boxes.size() == endedInBox, qPrintable(boxes.join(QStringLiteral("\n---\n"))));
        QVERIFY(zorva.app.ended());
        QVERIFY(!ended.isEmpty());
        QVERIFY(!zorva.window.isVisible());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY2(!zorva.port.PortOpen(), "no port is opened once the program has ended");
    }
    QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("ZORVAcfg.txt"))),
             withConfig || configWritten);
    if (withConfig) {
        QFile f(dir.filePath(QStringLiteral("ZORVAcfg.txt")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), Config);
    }
}

void QtEndOnSignalTest::startProgram(QProcess& program, const QString& dir, bool hangUpIgnored) {
    program.setProgram(QStringLiteral(ZORVA_PROGRAM));
    program.setWorkingDirectory(dir);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    if (hangUpIgnored) program.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    program.start();
    QVERIFY(program.waitForStarted());
    // Until its handler is in place SIGTERM would just kill it.
    QTRY_VERIFY_WITH_TIMEOUT(inMask(signalMask(program.processId(), "SigCgt"), SIGTERM), 20000);
}

void QtEndOnSignalTest::theProgramStartedUnderNohupKeepsRunningOnAHangUp() {
    const ProgramFolder dir;
    QVERIFY(dir.ready());
    writeConfig(dir.path());

    QProcess program;
    startProgram(program, dir.path(), true);
    if (QTest::currentTestFailed()) return;
    const qint64 pid = program.processId();
    QVERIFY(inMask(signalMask(pid, "SigIgn"), SIGHUP));
    QVERIFY(!inMask(signalMask(pid, "SigCgt"), SIGHUP));

    ::kill(pid, SIGHUP);
    QVERIFY2(!program.waitForFinished(500), "a hang-up ended the program");
    ::kill(pid, SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void QtEndOnSignalTest::theProgramEndedDuringItsFirstBoxExitsAtOnceWritingNothing() {
    // No configuration file: the first thing the program does is tell so in a
    // box, and the signal is taken in that box's event loop.
    const ProgramFolder dir;
    QVERIFY(dir.ready());

    QProcess program;
    startProgram(program, dir.path(), false);
    if (QTest::currentTestFailed()) return;
    ::kill(program.processId(), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(!QFileInfo::exists(dir.filePath(QStringLiteral("ZORVAcfg.txt"))),
             "the configuration was written after the end");
}

void QtEndOnSignalTest::aSignalBeforeTheHandlerIsInPlaceEndsTheProgramAsTheHandlerWould_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // The window, in its first box (no configuration); it writes nothing.
    QTest::newRow("zorva") << QStringLiteral(ZORVA_PROGRAM) << QStringList() << 0;
    // zorva-transfer, stopped by the signal: 128 + 15.
    QTest::newRow("zorva-transfer")
        << QStringLiteral(ZORVA_TRANSFER)
        << QStringList{"check", "--port", "COM1", "--timeout", "20", "--quiet"} << 143;
}

// SIGTERM comes before the program's first line, the earliest it can come: it
// is sent to the child before the program is started in it, held back there
// as it would be in the program's first lines. It must end the program as the
// handler ends it, once the handler is in place.
void QtEndOnSignalTest::aSignalBeforeTheHandlerIsInPlaceEndsTheProgramAsTheHandlerWould() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const ProgramFolder dir;
    QVERIFY(dir.ready());

    QProcess child;
    child.setProgram(program);
    child.setArguments(arguments);
    child.setWorkingDirectory(dir.path());
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setChildProcessModifier([] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        ::raise(SIGTERM);
    });
    child.start();
    QVERIFY(child.waitForStarted());
    const bool ended = child.waitForFinished(10000);
    if (!ended) child.kill();
    QVERIFY2(ended, "the signal did not end the program");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), exitCode);
    QVERIFY2(!QFileInfo::exists(dir.filePath(QStringLiteral("ZORVAcfg.txt"))),
             "the configuration was written after the end");
}

QTEST_MAIN(QtEndOnSignalTest)
#include "QtEndOnSignal_test.moc"
