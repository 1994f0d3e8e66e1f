// The serial port adapter against a pseudo-terminal: the test holds the
// master side and plays the far end, ZORVA_COM1 points COM1 at the slave.

#include "common/Error.h"
#include "shell/QtCommPort.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using zorva::QtCommPort;
namespace err = zorva::err;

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
    void propertiesRefuseBadValues();
    void hangUpClosesThePortAndIsReportedOnce();
    void deviceThatComesBackIsUsedByTheNextWrite();

  private:
    QByteArray readMaster();
    void writeMaster(const QByteArray& data);

    int master_ = -1;
    QByteArray slave_;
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
    qputenv("ZORVA_COM1", slave_);
    received_.clear();
    port_ = std::make_unique<QtCommPort>();
}

void QtCommPortTest::cleanup() {
    port_.reset();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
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
    QVERIFY2(text.contains(QString::fromLatin1(slave_)) && text.contains("\"2400,e,8,1\""),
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
    qputenv("ZORVA_COM7", "/dev/zorva-no-such-tty");
    port_->setCommPort(7);
    const auto e = errorOf([this] { port_->setPortOpen(true); });
    qunsetenv("ZORVA_COM7");
    QVERIFY(e);
    QCOMPARE(e->number(), err::InvalidPortNumber);
    const QString text = QString::fromStdString(e->description());
    QVERIFY2(text.contains("COM7") && text.contains("/dev/zorva-no-such-tty"), qPrintable(text));
    QVERIFY(!port_->PortOpen());
}

void QtCommPortTest::deviceHeldByAnotherPortIsNotAvailable() {
    port_->setPortOpen(true);
    QtCommPort other;
    const auto e = errorOf([&] { other.setPortOpen(true); });
    QVERIFY(e);
    QCOMPARE(e->number(), err::PortNotAvailable);
    const QString text = QString::fromStdString(e->description());
    QVERIFY2(text.contains(QString::fromLatin1(slave_)) && text.contains("another program"),
             qPrintable(text));
    QVERIFY(!other.PortOpen());
    QVERIFY(port_->PortOpen());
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
    ::close(master_);
    master_ = -1;

    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(!port_->PortOpen());
    // Left open, the port would report the dead device again and again.
    QTest::qWait(1000);
    QCOMPARE(lost.count(), 1);

    const QString told = lost.first().first().toString();
    QVERIFY2(told.contains(QString::fromLatin1(slave_)) && told.contains("disconnected"),
             qPrintable(told));
    const auto e = errorOf([this] { port_->Output(bytesOf("x")); });
    QVERIFY(e);
    QCOMPARE(e->number(), err::PortNotOpen);
    QCOMPARE(QString::fromStdString(e->description()), told);
    QCOMPARE(port_->InBufferCount(), 0);
    QCOMPARE(port_->OutBufferCount(), 0);
}

// A pseudo-terminal in raw mode, its master end non-blocking.
static int openRawMaster() {
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) return -1;
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    termios raw{};
    ::tcgetattr(m, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m, TCSANOW, &raw);
    return m;
}

void QtCommPortTest::deviceThatComesBackIsUsedByTheNextWrite() {
    // The port is named by a link, as a device that is plugged in again may
    // come back under another name behind the same stable path.
    QTemporaryDir dir;
    const QByteArray link = (dir.path() + "/ttyR74").toLocal8Bit();
    QCOMPARE(::symlink(slave_.constData(), link.constData()), 0);
    qputenv("ZORVA_COM1", link);
    port_->setPortOpen(true);
    QSignalSpy lost(port_.get(), &QtCommPort::portLost);
    ::close(master_);
    master_ = -1;
    QTRY_COMPARE(lost.count(), 1);

    // Still gone: the write fails with the reason.
    QVERIFY(errorOf([this] { port_->Output(bytesOf("x")); }));

    master_ = openRawMaster();
    QVERIFY(master_ >= 0);
    QCOMPARE(::unlink(link.constData()), 0);
    QCOMPARE(::symlink(::ptsname(master_), link.constData()), 0);
    const auto ok = errorOf([this] { port_->Output(bytesOf("back")); });
    QVERIFY2(!ok, ok ? ok->description().c_str() : "");
    QVERIFY(port_->PortOpen());
    QTRY_COMPARE(readMaster(), QByteArray("back"));

    // After the program closes the port itself, it stays closed.
    ::close(master_);
    master_ = openRawMaster();
    QTRY_COMPARE(lost.count(), 2);
    port_->setPortOpen(false);
    QVERIFY(errorOf([this] { port_->Output(bytesOf("x")); }));
    QVERIFY(!port_->PortOpen());
}

QTEST_GUILESS_MAIN(QtCommPortTest)
#include "QtCommPort_test.moc"
