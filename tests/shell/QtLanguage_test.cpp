/*
 * Checks that Qt's own button texts in message boxes and file dialogs follow the program's
 * language. The helpers open a Yes/No box or an Open dialog, read the buttons from a zero-delay
 * timer while it runs, and close it. The whole case is skipped when Qt's Czech or German
 * catalogues are missing. A separate test checks that a language without a catalogue falls back to
 * English.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "shell/QtLanguage.h"
#include "support/QtShell.h"

using namespace zorva;

namespace {

QString plain(QString text) {
    // Removes the ampersands that mark mnemonic letters, so "&Yes" compares as "Yes".
    return text.remove(QChar('&'));
}

// Asks a Yes/No question and reads its buttons while it is open.
QStringList yesNoOf(QtDialogs& dialogs) {
    QStringList texts;
    // Even with a delay of 0 the timer fires only from an event loop, so it runs after MsgBox has
    // entered its modal loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return; // the test then fails on the empty list
        texts << plain(box->button(QMessageBox::Yes)->text())
              << plain(box->button(QMessageBox::No)->text());
        // Clicking No ends the box so MsgBox returns and the texts can be handed back.
        box->button(QMessageBox::No)->click();
    });
    dialogs.MsgBox({" Chybný přenos. Opakovat? ", "Oznámení", MessageBox::Buttons::YesNo,
                    MessageBox::Icon::Question});
    return texts;
}

// Opens the Open dialog and reads its Cancel button while it is up.
QString cancelOfOpenDialog(QtDialogs& dialogs) {
    QString text;
    QTimer::singleShot(0, [&] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fd) return;
        text = plain(fd->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text());
        fd->reject();
    });
    CommonDialog d;
    d.Filter = "Files R74  (*.R74)|*.R74";
    dialogs.ShowOpen(d);
    return text;
}

bool installed(const QString& folder, int jazyk) {
    // The catalogue file is the name QtLanguage::catalogue gives for the language number plus
    // ".qm". Numbers 0 and 2 are the ones the skip message calls Czech and German.
    return QFile::exists(folder + "/" + QtLanguage::catalogue(jazyk) + ".qm");
}

} // namespace

class QtLanguageTest : public QObject {
    Q_OBJECT
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);

  private slots:
    void initTestCase() {
        QApplication::setQuitOnLastWindowClosed(false);
        if (!installed(qtFolder, 0) || !installed(qtFolder, 2))
            QSKIP(qPrintable("Qt's Czech and German catalogues are not installed in " + qtFolder +
                             " (Debian: qt6-translations-l10n)"));
    }

    // Qt's texts follow the start-up language and every later choice in the
    // language menu.
    void boxesAndFileDialogsSpeakTheProgramsLanguage() {
        // The shell starts in language 0, whose buttons read Ano/Ne and Zrušit.
        test::QtShell shell(0);
        QCOMPARE(yesNoOf(shell.dialogs), QStringList({"Ano", "Ne"}));
        QCOMPARE(cancelOfOpenDialog(shell.dialogs), QString("Zrušit"));

        const struct {
            Command command;
            QStringList yesNo;
            QString cancel;
        } choices[] = {
            {Command::mnuNem, {"Ja", "Nein"}, "Abbrechen"},
            {Command::mnuAng, {"Yes", "No"}, "Cancel"},
            {Command::mnuCes, {"Ano", "Ne"}, "Zrušit"},
        };
        for (const auto& c : choices) {
            // The command goes through the window's dispatch, the same path an operator's menu
            // choice takes.
            shell.window.dispatch([&] { shell.app.click(c.command); });
            QCOMPARE(yesNoOf(shell.dialogs), c.yesNo);
            QCOMPARE(cancelOfOpenDialog(shell.dialogs), c.cancel);
        }
    }

    // A language whose catalogue is missing falls back to English rather than
    // keeping the language chosen before it.
    void aMissingCatalogueMeansEnglish() {
        QTemporaryDir onlyCzech;
        QVERIFY(QFile::copy(qtFolder + "/" + QtLanguage::catalogue(0) + ".qm",
                            onlyCzech.filePath(QtLanguage::catalogue(0) + ".qm")));
        // A folder holding only catalogue 0, so following language 2 finds no file and must remove
        // the earlier translation instead of keeping it.
        QtLanguage language(onlyCzech.path());
        QtDialogs dialogs;
        language.follow(0);
        QCOMPARE(yesNoOf(dialogs), QStringList({"Ano", "Ne"}));
        language.follow(2);
        QCOMPARE(yesNoOf(dialogs), QStringList({"Yes", "No"}));
    }
};

QTEST_MAIN(QtLanguageTest)
#include "QtLanguage_test.moc"
