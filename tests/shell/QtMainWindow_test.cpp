/*
 * Tests the main window that test::QtShell builds. It covers control geometry in pixels, how
 * resizing moves things, menu texts and check marks per language, the diagnostics labels, ending
 * the program, redrawing only changed labels, and message boxes. Modal boxes are answered by a
 * timer armed before the blocking MsgBox call. One test drives the timers directly to show that a
 * box opened inside one timer handler leaves the other timers running, while BusyGuard stops the
 * waiting handler from being entered again.
 */
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "support/QtShell.h"

using namespace zorva;

namespace {

using Shell = test::QtShell;

// Answers the next modal message box with the given button once it is open.
void answerNextBox(QMessageBox::StandardButton button, int afterMs) {
    // The lambda runs inside the box's own event loop. If no box is there, QVERIFY only records
    // the failure and leaves the lambda.
    QTimer::singleShot(afterMs, [button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        box->button(button)->click();
    });
}

} // namespace

class QtMainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        setupApplication();
        // Closing a test's window must not quit the event loops of later tests.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Each named control must sit at exactly the listed rectangle inside a 352 by 264 client area.
    void controlsSitAtTheirTwipPositions() {
        Shell s;
        QCOMPARE(s.window.client()->size(), QSize(352, 264));
        const std::pair<const char*, QRect> cases[] = {
            {"cmbR74PC", QRect(56, 24, 81, 33)},   {"cmbPCR74", QRect(56, 72, 81, 33)},
            {"cmbUlozit", QRect(272, 88, 65, 25)}, {"ProgressBar", QRect(16, 144, 313, 17)},
            {"lblKomen", QRect(16, 120, 73, 17)},  {"lblStav_VyOld", QRect(264, 192, 9, 25)},
            {"StatusBar", QRect(0, 239, 352, 25)},
        };
        // The control is checked for null first, so a missing one fails with its name instead of
        // crashing.
        for (const auto& [name, rect] : cases) {
            QWidget* w = s.window.control(QString::fromLatin1(name));
            QVERIFY2(w, name);
            QCOMPARE(w->geometry(), rect);
        }
        QCOMPARE(s.window.windowTitle(), QString(" ZORVA"));
        QCOMPARE(s.window.windowIcon().actualSize(QSize(32, 32)), QSize(32, 32));
    }

    void onlyTheStatusBarFollowsResizing() {
        Shell s;
        // Growing the window by 150 by 100 widens the client area from 352 to 502. The status bar
        // moves from y 239 to 339, keeping its height of 25, while the other controls stay where
        // they were.
        s.window.resize(s.window.width() + 150, s.window.height() + 100);
        // QTRY waits because the new size reaches the client through the event loop.
        QTRY_COMPARE(s.window.client()->width(), 502);
        QCOMPARE(s.window.control("StatusBar")->geometry(), QRect(0, 339, 502, 25));
        QCOMPARE(s.window.control("cmbR74PC")->geometry(), QRect(56, 24, 81, 33));
    }

    void menuShowsItsStatesAndFollowsTheLanguage() {
        Shell s;
        QCOMPARE(s.window.menu("mnuKonfig")->title(), QString("&Konfigurace"));
        QCOMPARE(s.window.menu("mnuJaz")->title(), QString("&Jazyk"));
        QCOMPARE(s.window.menuAction("mnuUlKonfig")->text(), QString("&Uložení konfigurace"));
        QCOMPARE(s.window.menuAction("mnuCes")->text(), QString("Če&sky"));
        QVERIFY(s.window.menuAction("mnuCes")->isChecked());
        QVERIFY(!s.window.menuAction("mnuSave")->isEnabled());
        QVERIFY(!s.window.menuAction("mnuUpgrade")->isEnabled());
        QVERIFY(!s.window.menuAction("mnuHelpObsah")->isVisible());
        QVERIFY(!s.window.menuAction("mnuHelpObsah")->isEnabled());

        // Choosing German changes the menu texts, moves the check mark to mnuNem and clears it on
        // the other two language entries.
        s.window.menuAction("mnuNem")->trigger();
        QCOMPARE(s.window.menu("mnuJaz")->title(), QString("&Sprache"));
        QCOMPARE(s.window.menuAction("mnuUlKonfig")->text(), QString("S&ave configuration"));
        QVERIFY(s.window.menuAction("mnuNem")->isChecked());
        QVERIFY(!s.window.menuAction("mnuCes")->isChecked());
        QVERIFY(!s.window.menuAction("mnuAng")->isChecked());
    }

    void diagnosticsViewShowsTheStateLabels() {
        Shell s;
        QVERIFY(!s.window.control("lblPopis")->isVisible());
        // The diagnostics entry shows the state labels that were hidden before.
        s.window.menuAction("mnuDiagn")->trigger();
        for (const char* name : {"lblPrijimac", "lblStav_Pr", "lblStav_PrOld", "lblStav_Vy",
                                 "lblStav_VyOld", "lblPopis"}) {
            QVERIFY2(s.window.control(name)->isVisible(), name);
        }
        auto* popis = qobject_cast<QLabel*>(s.window.control("lblPopis"));
        QCOMPARE(popis->text(), QString("now   old    now   old"));
    }

    void exitEndsTheProgramAndReleasesThePort() {
        Shell s;
        // The shell opens the port at start-up. Exit must close it, and the window then hides
        // through the event loop.
        QVERIFY(s.port.PortOpen());
        s.window.menuAction("mnuExit")->trigger();
        QVERIFY(s.app.ended());
        QVERIFY(!s.port.PortOpen());
        QTRY_VERIFY(!s.window.isVisible());
    }

    void closingTheWindowEndsTheProgram() {
        Shell s;
        s.window.close();
        QVERIFY(s.app.ended());
        QVERIFY(!s.port.PortOpen());
    }

    void modalBoxLeavesTheOtherTimersRunning() {
        // One handler waits in a box for 1.2 s; the other timers go on, and
        // the waiting handler is not entered again.
        Timers timers;
        // No shell here: the driver's fire callback stands in for the program and counts tmrPrijem
        // ticks.
        QtTimerDriver driver;
        QtDialogs dialogs;
        bool smyckaBusy = false;
        int smyckaRuns = 0, runsWhileOpen = 0, prijem = 0, answer = 0;
        driver.fire = [&](TimerId id) {
            if (id == TimerId::tmrPrijem) ++prijem;
            if (id != TimerId::tmrSmycka) return;
            // The guard marks smyckaBusy while the handler runs. A tmrSmycka tick arriving while
            // the box is open finds it set and returns at once, which keeps smyckaRuns at 1.
            BusyGuard guard(smyckaBusy);
            if (!guard) return;
            if (++smyckaRuns == 1) {
                const int before = prijem;
                // The box is answered Yes after 1.2 s. MsgBox blocks that long while the timers
                // keep firing from the box's event loop.
                answerNextBox(QMessageBox::Yes, 1200);
                answer = dialogs.MsgBox(
                    {"Repeat?", "Notice", MessageBox::Buttons::YesNo, MessageBox::Icon::Question});
                prijem -= before; // count only the polls while the box was open
                runsWhileOpen = smyckaRuns;
                // Switching tmrSmycka off stops further runs, so the wait below ends with exactly
                // one run.
                timers.setEnabled(TimerId::tmrSmycka, false);
            }
        };
        timers.attach(&driver);
        // Waits up to 5 s for the handler to have run once and left its guard.
        QTRY_VERIFY_WITH_TIMEOUT(smyckaRuns == 1 && !smyckaBusy, 5000);
        QCOMPARE(answer, vbYes);
        QVERIFY2(prijem >= 8, qPrintable(QString("only %1 polls while open").arg(prijem)));
        QCOMPARE(runsWhileOpen, 1);
    }

    void onlyWhatChangedIsDrawnAgain() {
        Shell s;
        auto* status = s.window.findChild<QLabel*>("StatusText");
        auto* counter = s.window.findChild<QLabel*>("Label2");
        QVERIFY(status && counter);
        // Marks the widgets: a redraw of a control would overwrite its mark.
        status->setText("mark");
        counter->setText("mark");
        s.window.render();
        QCOMPARE(status->text(), QString("mark"));
        // One received byte, which the receive timer handler turns into a counter of 1.
        s.port.receive({0x13});
        s.window.dispatch([&] { s.app.onTimer(TimerId::tmrPrijem); });
        QCOMPARE(counter->text(), QString("1"));   // the count changed: drawn
        QCOMPARE(status->text(), QString("mark")); // the status did not: left alone
    }

    void choosingTheCurrentLanguageKeepsItsCheckMark() {
        Shell s;
        QAction* czech = s.window.menuAction("mnuCes");
        QVERIFY(czech->isChecked());
        // Qt unchecks a checked entry when it is chosen; the program's data,
        // unchanged, must be drawn again all the same.
        czech->trigger();
        QVERIFY(czech->isChecked());
        QVERIFY(!s.window.menuAction("mnuAng")->isChecked());
    }

    void messageBoxShowsCarriageReturnsAsLineBreaks() {
        // Each "\r" and each "\r\n" becomes one "\n", so "\r\n\n" gives two breaks:
        // a\rb\r\nc\r\n\nd becomes a\nb\nc\n\nd.
        QCOMPARE(QtDialogs::displayText("a\rb\r\nc\r\n\nd"), QString("a\nb\nc\n\nd"));
        QtDialogs dialogs;
        answerNextBox(QMessageBox::No, 50);
        // The clicked standard button is mapped back to vbNo or vbOK.
        QCOMPARE(dialogs.MsgBox({"x", "t", MessageBox::Buttons::YesNo, MessageBox::Icon::None}),
                 vbNo);
        answerNextBox(QMessageBox::Ok, 50);
        QCOMPARE(dialogs.MsgBox({"x", "t", MessageBox::Buttons::Ok, MessageBox::Icon::Warning}),
                 vbOK);
    }
};

QTEST_MAIN(QtMainWindowTest)
#include "QtMainWindow_test.moc"
