/*
 * Tests the secondary windows that QtWindows builds: port settings, About, author and
 * configuration file. The Shell struct runs the real App over a fake port, config, dialogs and
 * clock, with the real QtMainWindow on top. Tests open windows through menu entries and buttons as
 * an operator would, then read widgets by object name. The checks cover which windows exist after
 * start-up, the selected and enabled options, captions per language, hiding versus discarding on
 * close, keys in About, geometry, fonts and drawn colours. A message handler set for the whole
 * case drops one repeated platform warning and passes every other message on.
 */
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QtTest>

#include <functional>

#include "app/App.h"
#include "shell/QtMainWindow.h"
#include "shell/QtWindows.h"
#include "support/FakeConfig.h"
#include "support/FakePort.h"
#include "support/ScriptedDialogs.h"
#include "support/VirtualClock.h"

using namespace zorva;

Q_DECLARE_METATYPE(zorva::Window)

namespace {

// The real program, main window and windows over an in-memory port,
// configuration and boxes. Time stands still unless a test moves the clock.
struct Shell {
    test::FakePort port;
    test::ScriptedDialogs dialogs;
    test::FakeConfig config;
    test::VirtualClock clock;
    // Members are built in declaration order, so App receives fakes that already exist and the
    // window is built after App. windows refers into the window, so it must come last.
    App app{port, dialogs, config, clock};
    QtMainWindow window{app};
    QtWindows& windows = window.windows();

    // setup runs before app.load, so a test can change the fake config or port before start-up
    // reads them. render then draws what load produced.
    explicit Shell(const std::function<void(Shell&)>& setup = {}) {
        if (setup) setup(*this);
        app.load();
        window.render();
    }

    // A menu entry of the main window, as the operator picks it.
    void menu(const char* name) { window.menuAction(QString::fromLatin1(name))->trigger(); }

    // Opens a window the way the operator does.
    void open(Window w) {
        // The author window has no menu entry of its own; it is reached through About's author
        // button.
        switch (w) {
        case Window::frmCOM:
            return menu("mnuCom");
        case Window::frmAbout:
            return menu("mnuAbout");
        case Window::frmAutor:
            menu("mnuAbout");
            return press(Window::frmAbout, "cmbAutor");
        case Window::frmKonfSoubor:
            return menu("mnuConfFile");
        }
    }
    void openAll() {
        for (Window w : {Window::frmCOM, Window::frmAbout, Window::frmAutor, Window::frmKonfSoubor})
            open(w);
    }

    QWidget* win(Window w) const { return windows.widget(w); }

    // Whether the program has the window.
    bool exists(Window w) const { return app.windowExists(w); }

    template <class T> T* child(Window w, const char* name) const {
        QWidget* top = windows.widget(w);
        // Returns null when the window does not exist at the moment, so tests can also ask about a
        // closed window.
        return top ? top->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // Tries a label's text, then a button's text, then a group box's title. A name matching none
    // of these yields "<no name>", so the comparison fails and shows which name was missing.
    QString text(Window w, const char* name) const {
        if (auto* l = child<QLabel>(w, name)) return l->text();
        if (auto* b = child<QAbstractButton>(w, name)) return b->text();
        if (auto* g = child<QGroupBox>(w, name)) return g->title();
        return QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }
    void press(Window w, const char* name) {
        auto* b = child<QAbstractButton>(w, name);
        QVERIFY2(b, name);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Names of the selected options of the port settings window.
    QStringList checkedOptions() const {
        QStringList names;
        // The names are sorted so the order findChildren returns does not matter.
        for (auto* o : win(Window::frmCOM)->findChildren<QRadioButton*>())
            if (o->isChecked()) names << o->objectName();
        names.sort();
        return names;
    }
};

QString fromUtf8(const char* s) {
    return QString::fromUtf8(s);
}

// The offscreen platform cannot raise windows and says so each time a dialog
// or tool window is shown; every other message goes through.
QtMessageHandler passOn = nullptr;
void quietRaise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Only this exact message is dropped. Everything else goes to the handler saved in passOn,
    // which initTestCase stores when it installs this one.
    if (message == QLatin1String("This plugin does not support raise()")) return;
    passOn(type, context, message);
}

// Counts the distinct pixel values, which tells a real picture apart from a flat fill of the right
// size.
int distinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

} // namespace

class QtWindowsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        setupApplication();
        // Closing a test's window must not quit the event loops of later tests.
        QApplication::setQuitOnLastWindowClosed(false);
        // Keeps the previous handler so cleanupTestCase can put it back.
        passOn = qInstallMessageHandler(quietRaise);
    }
    void cleanupTestCase() { qInstallMessageHandler(passOn); }

    // After start-up only the port settings window exists, and it is hidden. The others exist only
    // once opened.
    void portSettingsWindowExistsHiddenAfterStartUp() {
        Shell s;
        QVERIFY(s.win(Window::frmCOM));
        QVERIFY(!s.win(Window::frmCOM)->isVisible());
        for (Window w : {Window::frmAbout, Window::frmAutor, Window::frmKonfSoubor})
            QVERIFY(!s.win(w));
    }

    void portSettingsWindowShowsTheSelectionsOfStartUp_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("busyPort");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QString>("label");
        // Columns are the settings string, the configured port, a port the fake reports busy (0
        // for none), the expected checked options and the label. Options count from 0, so port 4
        // is optCom3 and 9600 is optSpeed2.
        QTest::newRow("defaults") << "9600,n,8,1" << 1 << 0
                                  << QStringList{"optCom0", "optPar0", "optSpeed2"}
                                  << "COM1, 9600,n,8,1";
        // A disabled option can be the selected one.
        QTest::newRow("19200 from the file")
            << "19200,n,8,1" << 1 << 0 << QStringList{"optCom0", "optPar0", "optSpeed3"}
            << "COM1, 19200,n,8,1";
        QTest::newRow("even parity on COM4")
            << "9600,e,8,1" << 4 << 0 << QStringList{"optCom3", "optPar1", "optSpeed2"}
            << "COM4, 9600,e,8,1";
        // With COM1 busy, start-up takes COM2 instead, and both the selection and the label show
        // COM2.
        QTest::newRow("COM1 busy falls back to COM2")
            << "9600,n,8,1" << 1 << 1 << QStringList{"optCom1", "optPar0", "optSpeed2"}
            << "COM2, 9600,n,8,1";
    }
    void portSettingsWindowShowsTheSelectionsOfStartUp() {
        QFETCH(QString, settings);
        QFETCH(int, port);
        QFETCH(int, busyPort);
        QFETCH(QStringList, checked);
        QFETCH(QString, label);
        Shell s([&](Shell& sh) {
            sh.config.settings = settings.toStdString();
            sh.config.port = static_cast<std::int16_t>(port);
            // The fake refuses only the port number given in the row.
            sh.port.portBusy = [busyPort](int n) { return n == busyPort; };
        });
        s.menu("mnuCom");
        QVERIFY(s.win(Window::frmCOM)->isVisible());
        QCOMPARE(s.checkedOptions(), checked);
        QCOMPARE(s.text(Window::frmCOM, "lblSet"), label);

        // Every port option is enabled; of speed and parity only 9600 and None.
        QStringList enabled;
        for (auto* o : s.win(Window::frmCOM)->findChildren<QRadioButton*>())
            if (o->isEnabled()) enabled << o->objectName();
        enabled.sort();
        QCOMPARE(enabled,
                 (QStringList{"optCom0", "optCom1", "optCom2", "optCom3", "optPar0", "optSpeed2"}));
    }

    // Showing a window that is open already brings it to the front, for each
    // way of showing one.
    void showingAnOpenWindowBringsItToTheFront_data() {
        QTest::addColumn<Window>("window");
        QTest::newRow("COM") << Window::frmCOM;
        QTest::newRow("About") << Window::frmAbout;
        QTest::newRow("author") << Window::frmAutor;
        QTest::newRow("configuration file") << Window::frmKonfSoubor;
    }
    // The main window is shown first, so that moving activation between windows can be observed.
    void showingAnOpenWindowBringsItToTheFront() {
        QFETCH(Window, window);
        Shell s;
        s.window.show();
        s.open(window);
        // QTRY because window activation happens asynchronously.
        QTRY_COMPARE(QApplication::activeWindow(), s.win(window));
        // The operator goes back to the main window; the other stays open behind it.
        s.window.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&s.window));
        QVERIFY(s.win(window)->isVisible());
        QWidget* const before = s.win(window);

        s.open(window);
        // Opening again must reuse the very same widget.
        QCOMPARE(s.win(window), before); // the same window, not a new one
        QTRY_COMPARE(QApplication::activeWindow(), s.win(window));
    }

    void portSettingsWindowFollowsTheLanguage_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<QString>("back");
        QTest::newRow("English") << "mnuAng"
                                 << "COM settings"
                                 << "Speed"
                                 << "Parity"
                                 << "Back";
        QTest::newRow("German") << "mnuNem"
                                << "COM settings"
                                << "Geschwindigkeit"
                                << "Parity" << fromUtf8("Zurück");
        QTest::newRow("Czech") << "mnuCes" << fromUtf8("Nastavení COM") << "Rychlost"
                               << "Parita" << fromUtf8("Zpět");
    }
    void portSettingsWindowFollowsTheLanguage() {
        QFETCH(QString, action);
        QFETCH(QString, caption);
        QFETCH(QString, speed);
        QFETCH(QString, parity);
        QFETCH(QString, back);
        // Start in another language, then switch while the window is open.
        Shell s([&](Shell& sh) { sh.config.language = action == "mnuAng" ? 2 : 1; });
        s.menu("mnuCom");
        QWidget* before = s.win(Window::frmCOM);
        s.menu(action.toLatin1().constData());
        // Same widget: captions are changed in place, not by rebuilding the window.
        QCOMPARE(s.win(Window::frmCOM), before);
        QCOMPARE(s.win(Window::frmCOM)->windowTitle(), caption);
        QCOMPARE(s.text(Window::frmCOM, "Frame1"), QString("COM"));
        QCOMPARE(s.text(Window::frmCOM, "Frame2"), speed);
        QCOMPARE(s.text(Window::frmCOM, "Frame3"), parity);
        QCOMPARE(s.text(Window::frmCOM, "cmbZpet"), back);
        // Option captions such as COM3, 19200 and Odd are the same in every row.
        QCOMPARE(s.text(Window::frmCOM, "optCom2"), QString("COM3"));
        QCOMPARE(s.text(Window::frmCOM, "optSpeed3"), QString("19200"));
        QCOMPARE(s.text(Window::frmCOM, "optPar2"), QString("Odd"));
    }

    void operatorClickOnAnOptionReachesTheProgram() {
        // Port 3 is the busy one for this test.
        Shell s([](Shell& sh) { sh.port.portBusy = [](int n) { return n == 3; }; });
        s.menu("mnuCom");
        auto click = [&](const char* name) {
            auto* o = s.child<QRadioButton>(Window::frmCOM, name);
            QVERIFY2(o, name);
            // A real mouse click, so it goes through the same enabled checks as an operator's
            // click.
            QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(6, o->height() / 2));
        };

        click("optCom1");
        // Clicking optCom1 sets PortZvoleny to 2, the option index plus one, and the fake port
        // follows it.
        QCOMPARE(int(s.app.activation().PortZvoleny), 2);
        QCOMPARE(s.port.CommPort(), 2);
        QCOMPARE(s.checkedOptions(), (QStringList{"optCom1", "optPar0", "optSpeed2"}));
        QCOMPARE(s.text(Window::frmCOM, "lblSet"), QString("COM2, 9600,n,8,1"));
        QCOMPARE(qobject_cast<QLabel*>(s.window.control("StatusText"))->text(),
                 QString("COM2, 9600,n,8,1"));

        // A disabled option takes no click.
        const int opens = s.port.opens;
        click("optSpeed0");
        QCOMPARE(s.checkedOptions(), (QStringList{"optCom1", "optPar0", "optSpeed2"}));
        QCOMPARE(s.port.opens, opens);

        // COM3 is taken: the program goes back to COM2, and the option the
        // operator clicked must not stay marked.
        click("optCom2");
        // Refusing the busy port leaves two boxes recorded by the scripted dialogs.
        QCOMPARE(s.dialogs.boxes.size(), std::size_t(2));
        QCOMPARE(s.port.CommPort(), 2);
        QCOMPARE(s.checkedOptions(), (QStringList{"optCom1", "optPar0", "optSpeed2"}));
        QCOMPARE(s.text(Window::frmCOM, "lblSet"), QString("COM2, 9600,n,8,1"));
    }

    void backHidesTheWindowAndTheMenuShowsItAgain() {
        Shell s;
        s.menu("mnuCom");
        QPointer<QWidget> com = s.win(Window::frmCOM);
        QVERIFY(com->isVisible());
        const int opens = s.port.opens;

        // Back only hides the window. The QPointer would become null if the widget were deleted,
        // and it does not.
        s.press(Window::frmCOM, "cmbZpet");
        QVERIFY(!s.app.frmCom().visible);
        QVERIFY(com && !com->isVisible());

        s.menu("mnuCom");
        QCOMPARE(s.win(Window::frmCOM), com.data());
        QVERIFY(com->isVisible());
        QCOMPARE(s.checkedOptions(), (QStringList{"optCom0", "optPar0", "optSpeed2"}));
        // Showing it again keeps the start-up selections and does not reopen the port.
        QCOMPARE(s.port.opens, opens);
    }

    void closeBoxDiscardsTheWindow_data() {
        QTest::addColumn<Window>("window");
        QTest::newRow("port settings") << Window::frmCOM;
        QTest::newRow("About") << Window::frmAbout;
        QTest::newRow("configuration file") << Window::frmKonfSoubor;
        QTest::newRow("author") << Window::frmAutor;
    }
    void closeBoxDiscardsTheWindow() {
        QFETCH(Window, window);
        Shell s;
        s.open(window);
        QPointer<QWidget> w = s.win(window);
        QVERIFY(w && w->isVisible());

        // close() returns true once the close is accepted. The program drops the window at once,
        // and the widget itself goes later.
        QVERIFY(w->close());
        QVERIFY(!s.exists(window));
        QVERIFY(!s.win(window));
        QVERIFY(!w->isVisible());
        // Deleted once control is back in the event loop, not inside its own
        // close event.
        QTRY_VERIFY(w.isNull());

        // Opening again creates a fresh window that is visible.
        s.open(window);
        QVERIFY(s.win(window) && s.win(window)->isVisible());
    }

    void closedPortSettingsWindowComesBackHiddenAtTheNextUse() {
        Shell s;
        s.menu("mnuCom");
        s.win(Window::frmCOM)->close();
        QVERIFY(!s.win(Window::frmCOM));
        const int opens = s.port.opens;

        // A language change sets its captions: it is created again, hidden,
        // and its load step activates the port again.
        s.menu("mnuAng");
        QVERIFY(s.win(Window::frmCOM));
        QVERIFY(!s.win(Window::frmCOM)->isVisible());
        // The recreated window's load step opens the port exactly once more.
        QCOMPARE(s.port.opens, opens + 1);
        QCOMPARE(s.win(Window::frmCOM)->windowTitle(), QString("COM settings"));
        QCOMPARE(s.text(Window::frmCOM, "lblSet"), QString("COM1, 9600,n,8,1"));
    }

    void aboutWindowTakesTheLanguageOfItsOpening_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("back");
        QTest::addColumn<QString>("author");
        // The English description is expected in the German row as well, and so is the English
        // "Author".
        const QString english =
            "Enables communication between PC and R74.\nWith this software you can transfer "
            "programs to/from R74 control system. R74 is control system for grinding machines.";
        QTest::newRow("English") << "mnuAng" << english << "Back"
                                 << "Author";
        QTest::newRow("German") << "mnuNem" << english << fromUtf8("Zurück") << "Author";
        QTest::newRow("Czech") << "mnuCes"
                               << fromUtf8("Umožňuje komunikaci mezi PC a R74.\nR74 je řídící "
                                           "systém pro brusky. S tímto programem je možné "
                                           "přenášet programy z/do řídícího rystému R74.")
                               << fromUtf8("Zpět") << "Autor";
    }
    void aboutWindowTakesTheLanguageOfItsOpening() {
        QFETCH(QString, action);
        QFETCH(QString, description);
        QFETCH(QString, back);
        QFETCH(QString, author);
        Shell s([&](Shell& sh) { sh.config.language = action == "mnuAng" ? 2 : 1; });
        s.menu("mnuAbout");
        // Back's caption in the start-up language, before any switch.
        const QString before = s.text(Window::frmAbout, "cmdOK");

        // Switching while it is open changes nothing in it.
        s.menu(action.toLatin1().constData());
        QCOMPARE(s.text(Window::frmAbout, "cmdOK"), before);
        QVERIFY(before != back);

        // Closing with Back and opening again builds the window in the language now chosen.
        s.press(Window::frmAbout, "cmdOK");
        s.menu("mnuAbout");
        QWidget* about = s.win(Window::frmAbout);
        QCOMPARE(about->windowTitle(), QString("About ZORVA"));
        QCOMPARE(s.text(Window::frmAbout, "lblTitle"), QString("ZORVA"));
        QCOMPARE(s.text(Window::frmAbout, "lblVersion"), QString("Version 1.0.2"));
        QCOMPARE(s.text(Window::frmAbout, "lblDisclaimer"), QString("Freeware "));
        QCOMPARE(s.text(Window::frmAbout, "lblDescription"), description);
        QCOMPARE(s.text(Window::frmAbout, "cmdOK"), back);
        QCOMPARE(s.text(Window::frmAbout, "cmbAutor"), author);
        // Label1 must show whatever text the program keeps for it.
        QCOMPARE(s.text(Window::frmAbout, "Label1"),
                 QString::fromStdString(s.app.frmAbout().Label1));

        s.press(Window::frmAbout, "cmbAutor");
        QWidget* autor = s.win(Window::frmAutor);
        QVERIFY(autor && autor->isVisible());
        QCOMPARE(autor->windowTitle(), QString("O autorovi"));
        QCOMPARE(s.text(Window::frmAutor, "Label1"),
                 fromUtf8("Ti co jsou ještě více zvědaví se mohou podívat na:"));
        QCOMPARE(s.text(Window::frmAutor, "cmdOK"), back);
    }

    void choosingAboutAgainKeepsTheOpenWindow() {
        Shell s;
        // Choosing About while it is open keeps that window unchanged even after a language
        // change, so Back still reads "Zpět".
        s.menu("mnuAbout");
        QWidget* about = s.win(Window::frmAbout);
        s.menu("mnuAng");
        s.menu("mnuAbout");
        QCOMPARE(s.win(Window::frmAbout), about);
        QCOMPARE(s.text(Window::frmAbout, "cmdOK"), fromUtf8("Zpět"));
    }

    void enterAndEscInTheAboutWindowOpenTheAuthorWindow_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("target");
        // Each row presses Enter or Esc on a different target; all of them must open the author
        // window.
        QTest::newRow("Enter on the author button") << int(Qt::Key_Return) << "cmbAutor";
        QTest::newRow("Enter on Back") << int(Qt::Key_Return) << "cmdOK";
        QTest::newRow("keypad Enter on Back") << int(Qt::Key_Enter) << "cmdOK";
        QTest::newRow("Esc on Back") << int(Qt::Key_Escape) << "cmdOK";
        QTest::newRow("Esc on a label") << int(Qt::Key_Escape) << "lblDescription";
        QTest::newRow("Enter on the window") << int(Qt::Key_Return) << "frmAbout";
    }
    void enterAndEscInTheAboutWindowOpenTheAuthorWindow() {
        QFETCH(int, key);
        QFETCH(QString, target);
        Shell s;
        s.menu("mnuAbout");
        QWidget* about = s.win(Window::frmAbout);
        // On opening, the author button has the focus and is the default button, while Back is not
        // the default.
        QCOMPARE(about->focusWidget(), s.child<QWidget>(Window::frmAbout, "cmbAutor"));
        QVERIFY(s.child<QPushButton>(Window::frmAbout, "cmbAutor")->isDefault());
        QVERIFY(!s.child<QPushButton>(Window::frmAbout, "cmdOK")->isDefault());

        // The "frmAbout" row sends the key to the window itself rather than to a child.
        QWidget* to = target == "frmAbout"
                          ? about
                          : s.child<QWidget>(Window::frmAbout, target.toLatin1().data());
        QVERIFY(to);
        QTest::keyClick(to, Qt::Key(key));
        QVERIFY(s.app.frmAutor().exists);
        QVERIFY(s.win(Window::frmAutor) && s.win(Window::frmAutor)->isVisible());
        // The author window opens beside About, which stays the same widget and stays visible.
        QCOMPARE(s.win(Window::frmAbout), about);
        QVERIFY(about->isVisible());
    }

    void aboutBackClosesOnlyTheAboutWindow() {
        Shell s;
        s.menu("mnuAbout");
        s.press(Window::frmAbout, "cmbAutor");
        QPointer<QWidget> about = s.win(Window::frmAbout);
        s.press(Window::frmAbout, "cmdOK");
        // Back in About discards only About; the author window opened from it stays visible.
        QVERIFY(!s.app.frmAbout().exists);
        QVERIFY(!s.win(Window::frmAbout));
        QTRY_VERIFY(about.isNull());
        QVERIFY(s.win(Window::frmAutor) && s.win(Window::frmAutor)->isVisible());

        s.press(Window::frmAutor, "cmdOK");
        QVERIFY(!s.app.frmAutor().exists);
        QVERIFY(!s.win(Window::frmAutor));
    }

    void configurationFileWindowExplainsTheFile_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("label1");
        QTest::addColumn<QString>("label3");
        QTest::newRow("English")
            << "mnuAng"
            << "Setting of communication port and used language are saved in configuratin file "
               "ZORVAcfg.txt as simple text file.\n You can modify it using program NOTEPAD."
            << " After changing COM number or language please save configuration and "
               "configuration file will be created or modificated.";
        QTest::newRow("Czech")
            << "mnuCes"
            << fromUtf8("Nastavení sériového portu a použitá řeč jsou uchovávány v konfiguračním "
                        "souboru ZORVAcfg.txt v textovém formátu.\n Můžete jej editovat například "
                        "pomocí programu NOTEPAD.")
            << fromUtf8(" Po nastavení používatého COM a jazyku zvolte uložení konfigurace a "
                        "konfigurační soubor bude vytvořen nebo modifikován.");
    }
    void configurationFileWindowExplainsTheFile() {
        QFETCH(QString, action);
        QFETCH(QString, label1);
        QFETCH(QString, label3);
        // Starting in language 2, the switch below leaves the open window's texts unchanged until
        // it is closed and opened again.
        Shell s([&](Shell& sh) { sh.config.language = 2; });
        s.menu("mnuConfFile");
        const QString before = s.text(Window::frmKonfSoubor, "Label3");
        s.menu(action.toLatin1().constData());
        QCOMPARE(s.text(Window::frmKonfSoubor, "Label3"), before);

        s.win(Window::frmKonfSoubor)->close();
        s.menu("mnuConfFile");
        QWidget* w = s.win(Window::frmKonfSoubor);
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QString(" Configuration file of ZORVA"));
        QCOMPARE(s.text(Window::frmKonfSoubor, "Label1"), label1);
        // Label2 holds the same text in every language.
        QCOMPARE(s.text(Window::frmKonfSoubor, "Label2"),
                 fromUtf8("1,“jazyk“\n1,“port COMM“\n“9600,n,8,1“,“Nastavení sériového portu“"));
        QCOMPARE(s.text(Window::frmKonfSoubor, "Label3"), label3);
        // The window has no buttons at all.
        QVERIFY(w->findChildren<QAbstractButton*>().isEmpty());
    }

    void controlsSitAtTheirTwipPositions_data() {
        QTest::addColumn<Window>("window");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("frmCOM Frame1") << Window::frmCOM << "Frame1" << QRect(8, 16, 89, 129);
        QTest::newRow("frmCOM Frame2") << Window::frmCOM << "Frame2" << QRect(104, 16, 89, 129);
        QTest::newRow("frmCOM Frame3") << Window::frmCOM << "Frame3" << QRect(200, 16, 81, 97);
        QTest::newRow("frmCOM cmbZpet") << Window::frmCOM << "cmbZpet" << QRect(208, 144, 57, 25);
        QTest::newRow("frmCOM lblSet") << Window::frmCOM << "lblSet" << QRect(8, 160, 145, 17);
        QTest::newRow("frmAbout lblTitle")
            << Window::frmAbout << "lblTitle" << QRect(16, 16, 154, 32);
        QTest::newRow("frmAbout lblDescription")
            << Window::frmAbout << "lblDescription" << QRect(24, 56, 291, 54);
        QTest::newRow("frmAbout Line1") << Window::frmAbout << "Line1" << QRect(8, 112, 371, 2);
        QTest::newRow("frmAbout Image1") << Window::frmAbout << "Image1" << QRect(16, 120, 181, 55);
        QTest::newRow("frmAbout cmdOK") << Window::frmAbout << "cmdOK" << QRect(280, 128, 84, 23);
        QTest::newRow("frmAbout cmbAutor")
            << Window::frmAbout << "cmbAutor" << QRect(280, 168, 84, 23);
        QTest::newRow("frmAutor Foto") << Window::frmAutor << "Foto" << QRect(184, 0, 97, 118);
        QTest::newRow("frmAutor Label1") << Window::frmAutor << "Label1" << QRect(16, 72, 153, 57);
        QTest::newRow("frmAutor Label2") << Window::frmAutor << "Label2" << QRect(16, 128, 233, 25);
        QTest::newRow("frmAutor cmdOK") << Window::frmAutor << "cmdOK" << QRect(184, 152, 89, 25);
        QTest::newRow("frmKonfSoubor Label1")
            << Window::frmKonfSoubor << "Label1" << QRect(16, 8, 417, 65);
        QTest::newRow("frmKonfSoubor Label2")
            << Window::frmKonfSoubor << "Label2" << QRect(32, 80, 401, 65);
        QTest::newRow("frmKonfSoubor Label3")
            << Window::frmKonfSoubor << "Label3" << QRect(16, 152, 425, 105);
    }
    void controlsSitAtTheirTwipPositions() {
        QFETCH(Window, window);
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        Shell s;
        // Every window is opened so that each row finds its control.
        s.openAll();
        auto* w = s.child<QWidget>(window, name.toLatin1().constData());
        QVERIFY(w);
        QCOMPARE(w->geometry(), rect);
    }

    void windowsHaveTheirSizesAndPlaces() {
        Shell s;
        s.openAll();

        QWidget* com = s.win(Window::frmCOM);
        // Fixed sizes and positions for port settings and About; the configuration file window is
        // checked for size only.
        QCOMPARE(com->size(), QSize(291, 201));
        QCOMPARE(com->pos(), QPoint(289, 222));
        QWidget* about = s.win(Window::frmAbout);
        QCOMPARE(about->size(), QSize(382, 203));
        QCOMPARE(about->pos(), QPoint(156, 129));
        QCOMPARE(s.win(Window::frmKonfSoubor)->size(), QSize(480, 284));
        QWidget* autor = s.win(Window::frmAutor);
        QCOMPARE(autor->size(), QSize(293, 183));
        // The author window must be centred on the screen's available area, within 4 pixels of
        // Manhattan distance.
        const QPoint centre = autor->screen()->availableGeometry().center();
        QVERIFY2((autor->geometry().center() - centre).manhattanLength() <= 4,
                 qPrintable(QString("centre at %1,%2")
                                .arg(autor->geometry().center().x())
                                .arg(autor->geometry().center().y())));

        // Fixed frames without minimise and maximise; About stays off the taskbar.
        for (QWidget* w : {about, autor}) {
            QCOMPARE(w->minimumSize(), w->maximumSize());
            QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
            QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
            QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
            // Without a parent, each of these is a top-level window of its own.
            QVERIFY(!w->parentWidget());
        }
        QCOMPARE(about->windowType(), Qt::Tool);
    }

    void fontsAndLooks_data() {
        QTest::addColumn<Window>("window");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("family");
        QTest::addColumn<double>("points");
        QTest::addColumn<bool>("bold");
        // Point sizes such as 8.25 and 15.75 are compared exactly as doubles.
        QTest::newRow("lblSet") << Window::frmCOM << "lblSet"
                                << "Arial" << 10.5 << true;
        QTest::newRow("lblTitle") << Window::frmAbout << "lblTitle"
                                  << "Arial" << 15.75 << true;
        QTest::newRow("lblVersion") << Window::frmAbout << "lblVersion"
                                    << "MS Sans Serif" << 8.25 << false;
        QTest::newRow("Label1") << Window::frmKonfSoubor << "Label1"
                                << "MS Sans Serif" << 9.75 << false;
        QTest::newRow("Label2") << Window::frmKonfSoubor << "Label2"
                                << "Courier New" << 9.75 << false;
        QTest::newRow("Label3") << Window::frmKonfSoubor << "Label3"
                                << "MS Sans Serif" << 9.75 << false;
    }
    void fontsAndLooks() {
        QFETCH(Window, window);
        QFETCH(QString, name);
        QFETCH(QString, family);
        QFETCH(double, points);
        QFETCH(bool, bold);
        Shell s;
        // About and the configuration file are opened here; the port settings window already
        // exists from start-up.
        s.menu("mnuAbout");
        s.menu("mnuConfFile");
        auto* l = s.child<QLabel>(window, name.toLatin1().constData());
        QVERIFY(l);
        QCOMPARE(l->font().family(), family);
        QCOMPARE(l->font().pointSizeF(), points);
        QCOMPARE(l->font().bold(), bold);
        // Plain text format, so no label text is ever read as rich text.
        QCOMPARE(l->textFormat(), Qt::PlainText);
    }

    void portSettingsWindowLooks() {
        Shell s;
        s.menu("mnuCom");
        auto* lblSet = s.child<QLabel>(Window::frmCOM, "lblSet");
        QCOMPARE(lblSet->frameShape(), QFrame::Box);
        QCOMPARE(lblSet->frameShadow(), QFrame::Plain);
        QCOMPARE(lblSet->alignment(), Qt::Alignment(Qt::AlignCenter));

        // The background is the window's own blue where no control covers it.
        const QImage image = s.win(Window::frmCOM)->grab().toImage();
        // Two points not covered by any control: near the top-left corner and below the label.
        QCOMPARE(image.pixelColor(2, 2), QColor(0, 128, 255));
        QCOMPARE(image.pixelColor(150, 190), QColor(0, 128, 255));

        // Back comes first when the operator tabs through the window.
        QWidget* first = s.win(Window::frmCOM)->nextInFocusChain();
        // Skips the widgets in the focus chain that do not take Tab focus.
        while (first && !(first->focusPolicy() & Qt::TabFocus))
            first = first->nextInFocusChain();
        QCOMPARE(first, s.child<QWidget>(Window::frmCOM, "cmbZpet"));
    }

    void aboutWindowDrawsItsSeparatorAndPictures() {
        Shell s;
        s.menu("mnuAbout");
        s.press(Window::frmAbout, "cmbAutor");

        // Etched: grey on top, white under it, the grey one pixel longer.
        const QImage line = s.child<QWidget>(Window::frmAbout, "Line1")->grab().toImage();
        // Line1 is 371 wide: row 0 is grey from x 0 to 370, and row 1 is white from 0 to 369 but
        // not at 370.
        QCOMPARE(line.pixelColor(0, 0), QColor(128, 128, 128));
        QCOMPARE(line.pixelColor(370, 0), QColor(128, 128, 128));
        QCOMPARE(line.pixelColor(0, 1), QColor(Qt::white));
        QCOMPARE(line.pixelColor(369, 1), QColor(Qt::white));
        QVERIFY(line.pixelColor(370, 1) != QColor(Qt::white));

        const std::pair<Window, QSize> pictures[] = {{Window::frmAbout, QSize(181, 55)},
                                                     {Window::frmAutor, QSize(97, 118)}};
        for (const auto& [window, size] : pictures) {
            auto* l = s.child<QLabel>(window, window == Window::frmAbout ? "Image1" : "Foto");
            QVERIFY(l);
            const QPixmap pm = l->pixmap();
            QCOMPARE(pm.size(), size);
            // More than 8 distinct colours shows that a real picture was loaded, not a blank of
            // the right size.
            QVERIFY(distinctColours(pm.toImage()) > 8);
        }
    }
};

QTEST_MAIN(QtWindowsTest)
#include "QtWindows_test.moc"
