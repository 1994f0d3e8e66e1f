#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/QtTimerDriver.h"
#include "support/QtShell.h"
#include "timers/TimerSchedule.h"

using namespace zorva;

class QtTimerDriverTest : public QObject {
    Q_OBJECT
  private slots:
    void idleSendPumpDoesNotWakeTheProgram() {
        // The pump is on, as the program set it, but nothing is being sent:
        // it sleeps until a download gives it something to do.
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

    void machinesOnOneDriverShareTheirWakeUps() {
        // Twenty machines' receive polls and ticks, started apart on a 100 ms
        // grid: one wake-up for each 100 ms, whatever the number of machines.
        QtTimerDriver driver(nullptr, 100);
        std::vector<std::unique_ptr<TimerSchedule::Machine>> machines;
        std::vector<int> ticks(20);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 20; ++i) {
            machines.push_back(driver.addMachine());
            machines.back()->fire = [&ticks, i](TimerId) { ++ticks[static_cast<std::size_t>(i)]; };
            machines.back()->timerChanged(TimerId::tmrPrijem, true, 100);
            machines.back()->timerChanged(TimerId::tmrSmycka, true, 500);
            QTest::qWait(3);
        }
        const std::int64_t before = driver.wakeUps();
        QTest::qWait(1000);
        const std::int64_t wakeUps = driver.wakeUps() - before;
        QVERIFY2(wakeUps >= 9 && wakeUps <= 11, qPrintable(QString::number(wakeUps)));
        for (int n : ticks)
            QVERIFY2(n >= 10, qPrintable(QString::number(n)));
    }

    void aModalBoxInAHandlerDoesNotStopTheOtherTimers() {
        // The sequencer tick opens a box (a nested event loop) for 600 ms:
        // the receive poll goes on inside it.
        QtTimerDriver driver;
        int polls = 0;
        int pollsInBox = -1;
        bool boxed = false;
        driver.fire = [&](TimerId id) {
            if (id == TimerId::tmrPrijem) ++polls;
            if (id != TimerId::tmrSmycka || boxed) return;
            boxed = true;
            const int before = polls;
            QEventLoop box;
            QTimer::singleShot(600, &box, &QEventLoop::quit);
            box.exec();
            pollsInBox = polls - before;
        };
        driver.timerChanged(TimerId::tmrPrijem, true, 100);
        driver.timerChanged(TimerId::tmrSmycka, true, 500);
        QTRY_VERIFY_WITH_TIMEOUT(pollsInBox >= 0, 3000);
        QVERIFY2(pollsInBox >= 5, qPrintable(QString::number(pollsInBox)));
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
