/*
 * Checks that QtEndOnSignal turns SIGTERM, SIGHUP and SIGINT into a single call of its callback,
 * made later from the Qt event loop rather than inside the signal handler itself.
 */
#include <QtTest>

#include <csignal>

#include "shell/QtEndOnSignal.h"

using namespace zorva;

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
        // QTRY_COMPARE spins the event loop until the deferred call has run exactly once.
        QTRY_COMPARE(ended, 1);
    }
};

QTEST_GUILESS_MAIN(QtEndOnSignalTest)
#include "QtEndOnSignal_test.moc"
