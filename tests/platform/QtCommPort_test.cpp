// The serial port adapter against a pseudo-terminal: the test holds the
// master side and plays the far end, ZORVA_COM1 points COM1 at the slave
// through a link of the test's own. The kernel gives a /dev/pts number to
// whoever opens a terminal next, another test too; the link is nobody else's.

#include "common/Error.h"
#include "platform/QtCommPort.h"
#include "port/ReconnectingPort.h"

#include <QElapsedTimer>
#include <QLockFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using zorva::PortNames;
using zorva::QtCommPort;
using zorva::ReconnectingPort;
namespace err = zorva::err;
namespace comm = zorva::comm;

namespace {

std::optional<zorva::Error> errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const zorva::Error& e) {
        return e;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> bytesOf(const QByteArray& data) {
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

QByteArray toQByteArray(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Every byte value, so that no character is taken for a control character by
// a line left in a cooked mode or with software flow control.
QByteArray everyByteValue(int rounds) {
    QByteArray data;
    for (int r = 0; r < rounds; ++r)
        for (int b = 0; b < 256; ++b)
            data.append(char(b));
    return data;
}

// A pseudo-terminal in raw mode, its master end non-blocking.
int openRawMaster() {
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) return -1;
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    termios raw{};
    ::tcgetattr(m, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m, TCSANOW, &raw);
    return m;
}

// Opens pseudo-terminals until one comes under `name`, as a number does once
// the kernel has let go of the terminal that had it. The misses stay open in
// `held`, so that each try gets another number. -1 when another program took
// the name first.
int openPseudoTerminalNamed(const QByteArray& name, std::vector<int>& held) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000) {
        const int m = openRawMaster();
        if (m < 0) return -1;
        if (name == ::ptsname(m)) return m;
        held.push_back(m);
        QTest::qWait(10);
    }
    return -1;
}

} // namespace

class QtCommPortTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void opensWithTheLineSettings_data();
    void opensWithTheLineSettings();
    void refusedSettingsCloseThePort();
    void openClearsStaleInput();
    void openingAnOpenPortKeepsItsInput();
    void outputArrivesByteExact();
    void inputDeliversWhatTheFarEndSent();
    void closedPortRefusesOutputAndHoldsNothing();
    void missingDeviceIsAnInvalidPortNumber();
    void deviceHeldByAnotherPortIsNotAvailable();
    void deviceOpenUnderAnotherNameIsInUse_data();
    void deviceOpenUnderAnotherNameIsInUse();
    void deviceLockedByAnotherProgramIsInUse();
    void staleLockOfAnotherUserSaysWhoseAndWhatToDo();
    void propertiesRefuseBadValues();
    void hangUpClosesThePortAndIsReportedOnce();
    void deviceThatComesBackIsUsedByTheNextWrite();
    void pseudoTerminalIsNotReopenedUnderItsOldName_data();
    void pseudoTerminalIsNotReopenedUnderItsOldName();
    void reopeningFollowsTheDeviceAndItsLink_data();
    void reopeningFollowsTheDeviceAndItsLink();
    void unsentBytesCountEachByteOnce_data();
    void unsentBytesCountEachByteOnce();

  private:
    QByteArray readMaster();
    void writeMaster(const QByteArray& data);
    // Opens the port as the program reaches it, through the core's
    // reconnection, then hangs the line up at the far end and waits until
    // the loss is told: once as portLost, once as EventLost in events.
    void openAndHangUp(ReconnectingPort& port, QList<int>& events, QSignalSpy& lost);
    // Points the link at target in one step, as udev and the simulator do:
    // the link is made anew.
    bool pointLinkAt(const QByteArray& target);

    int master_ = -1;
    QByteArray slave_;
    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray link_;     // COM1
    QByteArray received_; // everything read at the master so far
    std::unique_ptr<QtCommPort> port_;
};

void QtCommPortTest::init() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY2(master_ >= 0, strerror(errno));
    QVERIFY(::grantpt(master_) == 0 && ::unlockpt(master_) == 0);
    QVERIFY(::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) == 0);
    // Raw from the start, so that bytes written before the port opens are not
    // echoed back to the master.
    termios raw{};
    QVERIFY(::tcgetattr(master_, &raw) == 0);
    ::cfmakeraw(&raw);
    QVERIFY(::tcsetattr(master_, TCSANOW, &raw) == 0);
    slave_ = ::ptsname(master_);
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    link_ = (dir_->path() + "/ttyR74").toLocal8Bit();
    QVERIFY(pointLinkAt(slave_));
    qputenv("ZORVA_COM1", link_);
    received_.clear();
    port_ = std::make_unique<QtCommPort>(PortNames(environ));
}

void QtCommPortTest::cleanup() {
    port_.reset();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    dir_.reset();
}

bool QtCommPortTest::pointLinkAt(const QByteArray& target) {
    const QByteArray fresh = link_ + ".new";
    return ::symlink(target.constData(), fresh.constData()) == 0 &&
           ::rename(fresh.constData(), link_.constData()) == 0;
}

QByteArray QtCommPortTest::readMaster() {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(master_, chunk, sizeof chunk)) > 0)
        received_.append(chunk, n);
    return received_;
}

void QtCommPortTest::writeMaster(const QByteArray& data) {
    QCOMPARE(::write(master_, data.constData(), size_t(data.size())), ssize_t(data.size()));
}

// A pseudo-terminal keeps its own mind about data bits and parity (recent
// kernels hold it at 8 bits without parity), so the rows that read the line
// back vary only what it honours: speed and stop bits.
void QtCommPortTest::opensWithTheLineSettings_data() {
    QTest::addColumn<QString>("settings"); // empty: leave the default
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<bool>("twoStopBits");

    QTest::newRow("default") << QString() << speed_t(B9600) << false;
    QTest::newRow("19200,n,8,1") << "19200,n,8,1" << speed_t(B19200) << false;
    QTest::newRow("300,N,8,2") << "300,N,8,2" << speed_t(B300) << true;
    QTest::newRow("115200,n,8,1") << "115200,n,8,1" << speed_t(B115200) << false;
}

// The master sees the terminal settings of its slave, so what the port set
// on the line can be read back there.
void QtCommPortTest::opensWithTheLineSettings() {
    QFETCH(QString, settings);
    QFETCH(speed_t, speed);
    QFETCH(bool, twoStopBits);

    QCOMPARE(port_->CommPort(), std::int16_t(1));
    if (settings.isEmpty())
        QCOMPARE(QString::fromStdString(port_->Settings()), QStringLiteral("9600,n,8,1"));
    else
        port_->setSettings(settings.toStdString());

    port_->setPortOpen(true);
    QVERIFY(port_->PortOpen());

    termios line{};
    QVERIFY(::tcgetattr(master_, &line) == 0);
    QCOMPARE(::cfgetospeed(&line), speed);
    QCOMPARE(::cfgetispeed(&line), speed);
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(bool(line.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(line.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF), tcflag_t(0));

    port_->setPortOpen(false);
    QVERIFY(!port_->PortOpen());
}

void QtCommPortTest::refusedSettingsCloseThePort() {
    port_->setSettings("2400,e,8,1");
    const auto e = errorOf([this] { port_->setPortOpen(true); });
    if (!e) QSKIP("this kernel takes parity on a pseudo-terminal; nothing is refused");
    QCOMPARE(e->number(), err::InvalidPropertyValue);
    const QString text = QString::fromStdString(e->description());
    QVERIFY2(text.contains(QString::fromLatin1(link_)) && text.contains("\"2400,e,8,1\""),
             qPrintable(text));
    QVERIFY(!port_->PortOpen());
    // The device is free again for settings it takes.
    port_->setSettings("2400,n,8,1");
    port_->setPortOpen(true);
    QVERIFY(port_->PortOpen());
}

void QtCommPortTest::openClearsStaleInput() {
    writeMaster("stale");
    port_->setPortOpen(true);
    writeMaster("fresh");
    QByteArray got;
    // Stale bytes that survived the open would come first.
    QTRY_VERIFY((got += toQByteArray(port_->Input())).size() >= 5);
    QCOMPARE(got, QByteArray("fresh"));
}

void QtCommPortTest::openingAnOpenPortKeepsItsInput() {
    port_->setPortOpen(true);
    writeMaster("abc");
    QTRY_COMPARE(port_->InBufferCount(), 3);
    port_->setPortOpen(true);
    QVERIFY(port_->PortOpen());
    QCOMPARE(toQByteArray(port_->Input()), QByteArray("abc"));
}

void QtCommPortTest::outputArrivesByteExact() {
    port_->setPortOpen(true);
    const QByteArray data = everyByteValue(8);
    port_->Output(bytesOf(data));
    // Nothing has reached the OS yet: the whole write waits in the queue.
    QCOMPARE(port_->OutBufferCount(), int(data.size()));
    QTRY_COMPARE(readMaster().size(), data.size());
    QCOMPARE(received_, data);
    QTRY_COMPARE(port_->OutBufferCount(), 0);

    port_->Output({}); // nothing to send is not an error
    QCOMPARE(port_->OutBufferCount(), 0);
}

void QtCommPortTest::inputDeliversWhatTheFarEndSent() {
    port_->setPortOpen(true);
    QCOMPARE(port_->InBufferCount(), 0);
    const QByteArray data = everyByteValue(2);
    writeMaster(data);
    QTRY_COMPARE(port_->InBufferCount(), int(data.size()));
    QCOMPARE(toQByteArray(port_->Input()), data);
    QCOMPARE(port_->InBufferCount(), 0);
    QVERIFY(port_->Input().empty());
}

void QtCommPortTest::closedPortRefusesOutputAndHoldsNothing() {
    const auto check = [this] {
        const auto e = errorOf([this] { port_->Output(bytesOf("x")); });
        QVERIFY(e);
        QCOMPARE(e->number(), err::PortNotOpen);
        QCOMPARE(QByteArray::fromStdString(e->source()), QByteArray("MSComm1"));
        QCOMPARE(QByteArray::fromStdString(e->description()), QByteArray("Port is not open"));
        QCOMPARE(port_->InBufferCount(), 0);
        QVERIFY(port_->Input().empty());
        QCOMPARE(port_->OutBufferCount(), 0);
    };
    check();
    if (QTest::currentTestFailed()) return;

    // Closed again after use, with bytes that were still waiting.
    port_->setPortOpen(true);
    writeMaster("abc");
    QTRY_COMPARE(port_->InBufferCount(), 3);
    port_->setPortOpen(false);
    port_->setPortOpen(false); // closing a closed port does nothing
    check();
}

void QtCommPortTest::missingDeviceIsAnInvalidPortNumber() {
    // In the test's own folder: Qt locks a port by its name, even a missing one.
    const QString missing = dir_->path() + "/no-such-tty";
    qputenv("ZORVA_COM7", missing.toLocal8Bit());
    port_ = std::make_unique<QtCommPort>(PortNames(environ));
    port_->setCommPort(7);
    const auto e = errorOf([this] { port_->setPortOpen(true); });
    qunsetenv("ZORVA_COM7");
    QVERIFY(e);
    QCOMPARE(e->number(), err::InvalidPortNumber);
    const QString text = QString::fromStdString(e->description());
    QVERIFY2(text.contains("COM7") && text.contains(missing), qPrintable(text));
    QVERIFY(!port_->PortOpen());
}

void QtCommPortTest::deviceHeldByAnotherPortIsNotAvailable() {
    port_->setPortOpen(true);
    QtCommPort other{PortNames(environ)};
    const auto e = errorOf([&] { other.setPortOpen(true); });
    QVERIFY(e);
    QCOMPARE(e->number(), err::PortNotAvailable);
    const QString text = QString::fromStdString(e->description());
    QVERIFY2(text.contains(QString::fromLatin1(link_)) && text.contains("another program"),
             qPrintable(text));
    QVERIFY(!other.PortOpen());
    QVERIFY(port_->PortOpen());
}

void QtCommPortTest::deviceOpenUnderAnotherNameIsInUse_data() {
    QTest::addColumn<int>("first"); // COM1 is the link, COM2 the device's own name
    QTest::newRow("by the link, then by the device's name") << 1;
    QTest::newRow("by the device's name, then by the link") << 2;
}

// Under any name, root too: a second opener takes no bytes from the first.
void QtCommPortTest::deviceOpenUnderAnotherNameIsInUse() {
    QFETCH(int, first);
    qputenv("ZORVA_COM2", slave_);
    port_ = std::make_unique<QtCommPort>(PortNames(environ));
    port_->setCommPort(std::int16_t(first));
    port_->setPortOpen(true);
    QtCommPort other{PortNames(environ)};
    other.setCommPort(std::int16_t(3 - first));
    const auto e = errorOf([&] { other.setPortOpen(true); });
    qunsetenv("ZORVA_COM2");
    QVERIFY2(e, "opened twice");
    QCOMPARE(e->number(), err::PortNotAvailable);
    QVERIFY2(QString::fromStdString(e->description()).contains("another program"),
             e->description().c_str());
    QVERIFY(!other.PortOpen());
    writeMaster("abc");
    QTRY_COMPARE(port_->InBufferCount(), 3);
}

// A program that locks the device itself, as we do, whatever name it used.
void QtCommPortTest::deviceLockedByAnotherProgramIsInUse() {
    const int held = ::open(slave_.constData(), O_RDWR | O_NOCTTY);
    QVERIFY(held >= 0);
    const auto close = qScopeGuard([held] { ::close(held); });
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto e = errorOf([this] { port_->setPortOpen(true); });
    QVERIFY2(e, "opened a device another program holds locked");
    QCOMPARE(e->number(), err::PortNotAvailable);
    const QString text = QString::fromStdString(e->description());
    QVERIFY2(text.contains(QString::fromLatin1(link_)) && text.contains("another program") &&
                 text.contains(QString::fromLatin1(slave_)),
             qPrintable(text));
    QVERIFY(!port_->PortOpen());
}

// A run of root's was killed and left its lock file; another user's open
// cannot clear it (the lock folder keeps users from removing each other's
// files), and is told whose lock it is and what to do.
void QtCommPortTest::staleLockOfAnotherUserSaysWhoseAndWhatToDo() {
    if (::geteuid() != 0) QSKIP("a lock of another user is made as root");
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) QSKIP("no user nobody to open the port as");
    const QString lock =
        QStringLiteral("/var/lock/LCK..") + QString::fromLatin1(slave_.mid(5)).replace('/', '_');
    const auto remove = qScopeGuard([&lock] { QFile::remove(lock); });
    const pid_t killed = ::fork();
    QVERIFY(killed >= 0);
    if (killed == 0) {
        QLockFile held(lock);
        ::_exit(held.tryLock(0) ? 0 : 1); // gone without letting go
    }
    int status = 0;
    ::waitpid(killed, &status, 0);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(lock));
    QCOMPARE(::chmod(slave_.constData(), 0666), 0); // the lock is all that is in the way

    int report[2];
    QCOMPARE(::pipe(report), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(report[0]);
        std::string text = "cannot become nobody";
        if (::setgroups(0, nullptr) == 0 &&
            ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) == 0 &&
            ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) == 0) {
            qputenv("ZORVA_COM1", slave_);
            QtCommPort port{PortNames(environ)};
            const auto e = errorOf([&port] { port.setPortOpen(true); });
            text = e ? e->description() : "opened";
        }
        const bool sent = ::write(report[1], text.data(), text.size()) == ssize_t(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    QByteArray told;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        told.append(buffer, n);
    ::close(report[0]);
    ::waitpid(child, &status, 0);
    const QString text = QString::fromUtf8(told);
    QVERIFY2(text.contains(lock) && text.contains("process " + QString::number(killed)) &&
                 text.contains("of user root") && text.contains("ended") &&
                 text.contains("sudo rm " + lock),
             qPrintable(text));
}

void QtCommPortTest::propertiesRefuseBadValues() {
    for (const std::int16_t n : {std::int16_t(0), std::int16_t(-1)}) {
        const auto e = errorOf([&] { port_->setCommPort(n); });
        QVERIFY(e);
        QCOMPARE(e->number(), err::InvalidPortNumber);
    }
    QCOMPARE(port_->CommPort(), std::int16_t(1));

    const auto bad = errorOf([this] { port_->setSettings("9600,x,8,1"); });
    QVERIFY(bad);
    QCOMPARE(bad->number(), err::InvalidPropertyValue);
    QCOMPARE(QString::fromStdString(port_->Settings()), QStringLiteral("9600,n,8,1"));
    port_->setSettings("2400,N,8,2"); // kept as typed
    QCOMPARE(QString::fromStdString(port_->Settings()), QStringLiteral("2400,N,8,2"));

    port_->setPortOpen(true);
    const auto open = errorOf([this] { port_->setCommPort(2); });
    QVERIFY(open);
    QCOMPARE(open->number(), err::PortAlreadyOpen);
    QCOMPARE(port_->CommPort(), std::int16_t(1));
    QVERIFY(port_->PortOpen());
}

void QtCommPortTest::hangUpClosesThePortAndIsReportedOnce() {
    port_->setPortOpen(true);
    QSignalSpy lost(port_.get(), &QtCommPort::portLost);
    // Unplugged: the device goes, and its name with it.
    ::close(master_);
    master_ = -1;
    QCOMPARE(::unlink(link_.constData()), 0);

    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(!port_->PortOpen());
    // Left open, the port would report the dead device again and again.
    QTest::qWait(1000);
    QCOMPARE(lost.count(), 1);

    const QString told = lost.first().first().toString();
    QVERIFY2(told.contains(QString::fromLatin1(link_)) && told.contains("disconnected"),
             qPrintable(told));
    const auto e = errorOf([this] { port_->Output(bytesOf("x")); });
    QVERIFY(e);
    QCOMPARE(e->number(), err::PortNotOpen);
    QCOMPARE(QString::fromStdString(e->description()), told);
    QCOMPARE(port_->InBufferCount(), 0);
    QCOMPARE(port_->OutBufferCount(), 0);
}

void QtCommPortTest::openAndHangUp(ReconnectingPort& port, QList<int>& events, QSignalSpy& lost) {
    port.OnComm = [&events](int commEvent) { events << commEvent; };
    port.setPortOpen(true);
    ::close(master_);
    master_ = -1;
    QTRY_COMPARE(lost.count(), 1);
    QTRY_COMPARE(events, QList<int>{comm::EventLost});
}

// The port is named by a link, as a device that is plugged in again may come
// back under another name behind the same stable path.
void QtCommPortTest::deviceThatComesBackIsUsedByTheNextWrite() {
    ReconnectingPort port(*port_);
    QList<int> events;
    QSignalSpy lost(port_.get(), &QtCommPort::portLost);
    openAndHangUp(port, events, lost);
    if (QTest::currentTestFailed()) return;

    // Still gone: the write fails with the reason.
    QVERIFY(errorOf([&port] { port.Output(bytesOf("x")); }));

    master_ = openRawMaster();
    QVERIFY(master_ >= 0);
    QVERIFY(pointLinkAt(::ptsname(master_)));
    const auto ok = errorOf([&port] { port.Output(bytesOf("back")); });
    QVERIFY2(!ok, ok ? ok->description().c_str() : "");
    QVERIFY(port.PortOpen());
    QTRY_COMPARE(readMaster(), QByteArray("back"));

    // After the program closes the port itself, it stays closed.
    ::close(master_);
    master_ = openRawMaster();
    QTRY_COMPARE(lost.count(), 2);
    QTRY_COMPARE(events.size(), 2);
    port.setPortOpen(false);
    QVERIFY(errorOf([&port] { port.Output(bytesOf("x")); }));
    QVERIFY(!port.PortOpen());
}

void QtCommPortTest::pseudoTerminalIsNotReopenedUnderItsOldName_data() {
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("named directly") << false;
    QTest::newRow("through the link it had") << true;
}

// The terminal hung up for good; the next one with its number is somebody
// else's, and the write must not land there.
void QtCommPortTest::pseudoTerminalIsNotReopenedUnderItsOldName() {
    QFETCH(bool, throughLink);
    if (!throughLink) {
        qputenv("ZORVA_COM1", slave_);
        port_ = std::make_unique<QtCommPort>(PortNames(environ));
    }
    ReconnectingPort port(*port_);
    QList<int> events;
    QSignalSpy lost(port_.get(), &QtCommPort::portLost);
    openAndHangUp(port, events, lost);
    if (QTest::currentTestFailed()) return;

    std::vector<int> held;
    master_ = openPseudoTerminalNamed(slave_, held);
    for (const int m : held)
        ::close(m);
    if (master_ < 0) QSKIP("another program took the old number first");

    const auto e = errorOf([&port] { port.Output(bytesOf("x")); });
    QVERIFY(e);
    QCOMPARE(e->number(), err::PortNotOpen);
    QVERIFY(!port.PortOpen());
}

void QtCommPortTest::reopeningFollowsTheDeviceAndItsLink_data() {
    // The port's name as a link when the port opened and now; inode 0: not a link.
    QTest::addColumn<bool>("pseudoTerminal");
    QTest::addColumn<int>("inodeThen");
    QTest::addColumn<int>("changedThen");
    QTest::addColumn<int>("inodeNow");
    QTest::addColumn<int>("changedNow");
    QTest::addColumn<bool>("reopens");

    QTest::newRow("adapter by its own name") << false << 0 << 0 << 0 << 0 << true;
    QTest::newRow("adapter behind the link it had") << false << 7 << 1 << 7 << 1 << true;
    QTest::newRow("adapter behind a link made anew") << false << 7 << 1 << 8 << 2 << true;
    QTest::newRow("terminal by its own name") << true << 0 << 0 << 0 << 0 << false;
    QTest::newRow("terminal behind the link it had") << true << 7 << 1 << 7 << 1 << false;
    QTest::newRow("terminal whose link is gone") << true << 7 << 1 << 0 << 0 << false;
    QTest::newRow("terminal behind a link made anew") << true << 7 << 1 << 8 << 2 << true;
    // A link made again in the same place may get the old inode, or the same
    // time stamp; either differing tells it apart.
    QTest::newRow("terminal behind a link made anew, same inode")
        << true << 7 << 1 << 7 << 2 << true;
    QTest::newRow("terminal behind a link made anew, same time")
        << true << 7 << 1 << 8 << 1 << true;
}

void QtCommPortTest::reopeningFollowsTheDeviceAndItsLink() {
    QFETCH(bool, pseudoTerminal);
    QFETCH(int, inodeThen);
    QFETCH(int, changedThen);
    QFETCH(int, inodeNow);
    QFETCH(int, changedNow);
    QFETCH(bool, reopens);
    const auto link = [](int inode, int changed) -> std::optional<zorva::LinkStamp> {
        if (inode == 0) return std::nullopt;
        return zorva::LinkStamp{2049, std::uint64_t(inode), 1'700'000'000, changed};
    };
    QCOMPARE(
        zorva::mayReopen(pseudoTerminal, link(inodeThen, changedThen), link(inodeNow, changedNow)),
        reopens);
}

void QtCommPortTest::unsentBytesCountEachByteOnce_data() {
    QTest::addColumn<qint64>("qtPending");  // QSerialPort::bytesToWrite()
    QTest::addColumn<qint64>("handedOver"); // of those, already passed to the OS
    QTest::addColumn<qint64>("osQueue");
    QTest::addColumn<int>("unsent");

    QTest::newRow("nothing written") << qint64(0) << qint64(0) << qint64(0) << 0;
    // Linux: Qt hands bytes over only by writing them to the kernel.
    QTest::newRow("Qt's buffer and the kernel's") << qint64(100) << qint64(0) << qint64(50) << 150;
    // Windows: Qt counts the chunk of its write until the write completes, and
    // the driver counts what it has not sent of it.
    QTest::newRow("chunk in flight, none of it sent")
        << qint64(100) << qint64(60) << qint64(60) << 100;
    QTest::newRow("chunk in flight, part of it sent")
        << qint64(100) << qint64(60) << qint64(25) << 65;
    QTest::newRow("chunk sent, its completion not yet seen")
        << qint64(60) << qint64(60) << qint64(0) << 0;
    QTest::newRow("driver that keeps completed writes")
        << qint64(0) << qint64(0) << qint64(40) << 40;
    QTest::newRow("OS queue unknown") << qint64(100) << qint64(60) << qint64(-1) << 100;
    QTest::newRow("more than an int holds")
        << qint64(3'000'000'000) << qint64(0) << qint64(0) << INT_MAX;
}

void QtCommPortTest::unsentBytesCountEachByteOnce() {
    QFETCH(qint64, qtPending);
    QFETCH(qint64, handedOver);
    QFETCH(qint64, osQueue);
    QFETCH(int, unsent);
    QCOMPARE(zorva::unsentBytes(qtPending, handedOver, osQueue), unsent);
}

QTEST_GUILESS_MAIN(QtCommPortTest)
#include "QtCommPort_test.moc"
