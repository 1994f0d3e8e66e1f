#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <vector>

#include "platform/QtTimerDriver.h"
#include "support/QtShell.h"

using namespace zorva;

namespace {

// The driver on a clock that the test sets, to the nanosecond.
struct SetClockDriver : QtTimerDriver {
    std::int64_t now = 0;
    std::int64_t nowNs() const override { return now; }
};

constexpr std::int64_t Ms = 1'000'000;

} // namespace

class QtTimerDriverTest : public QObject {
    Q_OBJECT
  private slots:
    void idleSendPumpDoesNotWakeTheProgram() {
        // The pump is on, as the program set it, but nothing is being sent:
        // its QTimer sleeps until a download gives it something to do.
        Timers timers;
        QtTimerDriver driver;
        timers.setIdle(TimerId::tmrSend, true);
        timers.attach(&driver);
        QVERIFY(timers.enabled(TimerId::tmrSend));
        QVERIFY(!driver.isActive(TimerId::tmrSend));
        QVERIFY(driver.isActive(TimerId::tmrPrijem));

        timers.setIdle(TimerId::tmrSend, false);
        QVERIFY(driver.isActive(TimerId::tmrSend));
        timers.setEnabled(TimerId::tmrSend, false);
        timers.setIdle(TimerId::tmrSend, true);
        timers.setIdle(TimerId::tmrSend, false);
        QVERIFY2(!driver.isActive(TimerId::tmrSend), "a timer that is off stays off");
    }

    void theProgramLetsOnlyThePumpAndTheCompletenessTestSleep() {
        // Connected or not, the receive poll and the sequencer tick run on
        // every tick from start-up on.
        test::QtShell s;
        QVERIFY(s.app.timers().enabled(TimerId::tmrSend));
        QVERIFY(!s.timers.isActive(TimerId::tmrSend));
        QVERIFY(!s.timers.isActive(TimerId::tmrMeziBajty));
        for (TimerId id : {TimerId::tmrPrijem, TimerId::tmrSmycka, TimerId::Timer2})
            QVERIFY2(s.timers.isActive(id), timerName(id).data());
    }

    void wokenTimerIsSetForTheTickOfItsRhythm() {
        // The completeness test (200 ms) started at 0.9 ms, asleep, and woken
        // at the given moment: its next shot is set for the tick it would have
        // had anyway, rounded up to the millisecond, never early.
        struct Case {
            const char* what;
            std::int64_t wakeNs;
            int shotMs;
        };
        const Case cases[] = {
            {"0.3 ms before a due tick", 200 * Ms + 600'000, 1},
            {"0.3 ms after a tick", 201 * Ms + 200'000, 200},
            {"mid-interval", 350 * Ms, 51},
            {"exactly a whole number of ms before the tick", 400 * Ms + 900'000 - 7 * Ms, 7},
        };
        for (const Case& c : cases) {
            Timers timers;
            SetClockDriver driver;
            driver.now = 900'000;
            timers.attach(&driver);
            timers.restart(TimerId::tmrMeziBajty);
            QCOMPARE(driver.shotMs(TimerId::tmrMeziBajty), 200);
            driver.now = 150 * Ms;
            timers.setIdle(TimerId::tmrMeziBajty, true);
            QVERIFY(!driver.isActive(TimerId::tmrMeziBajty));
            driver.now = c.wakeNs;
            timers.setIdle(TimerId::tmrMeziBajty, false);
            QVERIFY(driver.isActive(TimerId::tmrMeziBajty));
            QVERIFY2(driver.shotMs(TimerId::tmrMeziBajty) == c.shotMs,
                     qPrintable(QString("%1: %2 ms, expected %3")
                                    .arg(c.what)
                                    .arg(driver.shotMs(TimerId::tmrMeziBajty))
                                    .arg(c.shotMs)));
        }
    }

    void lateTickDoesNotPushTheNextOneBack() {
        // The send pump's tick handled 4.6 ms late: the next one is still set
        // for 20 ms from the start, not 10 ms from the late one.
        Timers timers;
        SetClockDriver driver;
        timers.attach(&driver);
        int next = -1;
        driver.fire = [&](TimerId id) {
            if (id != TimerId::tmrSend || next >= 0) return;
            next = driver.shotMs(id);
            timers.setEnabled(TimerId::tmrSend, false);
        };
        driver.now = 14 * Ms + 600'000;
        QTRY_VERIFY(next >= 0);
        QCOMPARE(next, 6); // 5.4 ms, rounded up
    }

    void ticksStayInTheRhythmOfTheStartThroughSleeps() {
        // A 100 ms timer asleep and awake by turns, woken at odd moments:
        // every tick it takes falls on a multiple of 100 ms from its start
        // (never early, late only by the event loop's latency), and none that
        // falls while it is awake is lost.
        Timers timers;
        QtTimerDriver driver;
        QElapsedTimer clock;
        std::vector<qint64> ticks; // µs since the start
        driver.fire = [&](TimerId id) {
            if (id == TimerId::tmrMeziBajty) ticks.push_back(clock.nsecsElapsed() / 1000);
        };
        for (int i = 0; i < TimerCount; ++i) {
            if (static_cast<TimerId>(i) != TimerId::tmrMeziBajty)
                timers.setEnabled(static_cast<TimerId>(i), false);
        }
        timers.attach(&driver);
        // Read before the timer starts, so that a tick on time never reads early.
        clock.start();
        timers.restart(TimerId::tmrMeziBajty); // 200 ms, from now
        struct Window {
            qint64 from, to; // awake, in µs
        };
        std::vector<Window> awake;
        bool idle = false;
        qint64 from = 0;
        // The wake at 597 ms comes just before a due tick.
        for (int ms : {130, 170, 290, 350, 390, 597, 720, 930, 1170}) {
            QTest::qWait(std::max(0, ms - static_cast<int>(clock.elapsed())));
            idle = !idle;
            timers.setIdle(TimerId::tmrMeziBajty, idle);
            if (idle) {
                awake.push_back({from, clock.nsecsElapsed() / 1000});
            } else {
                from = clock.nsecsElapsed() / 1000;
            }
        }
        QTest::qWait(std::max(0, 1500 - static_cast<int>(clock.elapsed())));
        QVERIFY(idle);

        constexpr qint64 periodUs = 200'000;
        for (qint64 t : ticks) {
            const qint64 into = t % periodUs;
            QVERIFY2(into < 40'000, qPrintable(QString("a tick at %1 µs").arg(t)));
        }
        // Every multiple of 200 ms that fell well inside a waking spell ticked.
        for (const Window& w : awake) {
            for (qint64 due = periodUs; due < 1'500'000; due += periodUs) {
                if (due < w.from + 1'000 || due > w.to - 45'000) continue;
                bool took = false;
                for (qint64 t : ticks)
                    took = took || (t >= due && t < due + 40'000);
                QVERIFY2(took, qPrintable(QString("no tick for %1 µs").arg(due)));
            }
        }
    }
};

QTEST_MAIN(QtTimerDriverTest)
#include "QtTimerDriver_test.moc"
