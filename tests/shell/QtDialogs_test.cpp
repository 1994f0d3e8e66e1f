/*
 * Tests the Qt file and message dialogs behind QtDialogs. Each test first arms a single-shot
 * timer, then calls ShowOpen, ShowSave or MsgBox, which block in the dialog's own event loop. When
 * the timer fires inside that loop, it finds the active modal widget, reads or fills it, and
 * accepts or rejects it. The CommonDialog filter is a pipe-separated list of label and pattern
 * pairs, checked both as nameFilters parses it and as the live dialog shows it. Because
 * CancelError is set, a rejected dialog comes back as an Error, so several tests use rejection
 * just to close the dialog and go on.
 */
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include "common/Error.h"
#include "shell/QtDialogs.h"
#include "shell/QtMainWindow.h"
#include "shell/QtStyle.h"

using namespace zorva;

namespace {

// Once the file dialog is up, type a name and accept it, or cancel.
void answerFileDialog(const QString& name, bool accept) {
    // The 100 ms delay lets the blocking Show call open its dialog first. The lambda captures by
    // value because it runs after answerFileDialog has already returned.
    QTimer::singleShot(100, [name, accept] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fd) return; // the test then fails on what the dialog returned
        if (!accept) {
            fd->reject();
            return;
        }
        // The edit is found by its object name in the dialog's widget tree. accept is then invoked
        // through the meta-object, so the dialog's own accept slot takes the typed text as the
        // selection.
        fd->findChild<QLineEdit*>("fileNameEdit")->setText(name);
        QMetaObject::invokeMethod(fd, "accept");
    });
}

// Settings shared by the tests. CancelError turns a cancel into a thrown Error, and FilterIndex 1
// picks the first label/pattern pair of the filter string.
CommonDialog settings(const std::string& fileName) {
    CommonDialog d;
    d.FileName = fileName;
    d.CancelError = true;
    d.Flags = 4;
    d.Filter = "Files R74  (*.R74)|*.R74|All files  (*.*)|*.*";
    d.FilterIndex = 1;
    return d;
}

} // namespace

class QtDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    // quitOnLastWindowClosed is turned off so that a closed dialog cannot end the application
    // event loop the later tests still need.
    void initTestCase() {
        setupApplication();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Each pair becomes a NameFilter of the label shown in the type box and the filter Qt matches
    // with. A label that already ends in its patterns in parentheses is kept as is, and "*.*" is
    // rewritten to "*".
    void filterPairsBecomeNameFilters() {
        using F = QtDialogs::NameFilter;
        // "*.*" is every file, also one without a dot in its name.
        QCOMPARE(QtDialogs::nameFilters("Files R74  (*.R74)|*.R74|All files  (*.*)|*.*"),
                 QList<F>({{"Files R74  (*.R74)", "Files R74  (*.R74)"},
                           {"All files  (*.*)", "All files  (*)"}}));
        // A label without parentheses gets its patterns appended in parentheses. A ";" in the
        // pattern splits it into several space-separated patterns, so "*.txt;*.*" gives "(*.txt
        // *)".
        QCOMPARE(QtDialogs::nameFilters("Texts|*.txt;*.*"),
                 QList<F>({{"Texts", "Texts (*.txt *)"}}));
        // An empty filter string gives no filters, not one empty entry.
        QCOMPARE(QtDialogs::nameFilters(""), QList<F>());
    }

    // FilterIndex 2 selects the All files pair. The type box must show both labels as written,
    // while the file model matches with "*" alone.
    void allFilesShowsNamesWithoutADotAndEveryChoiceReadsAsBuilt() {
        QTemporaryDir dir;
        // An empty file whose name has no dot, which a literal "*.*" would not match.
        QFile(dir.path() + "/no extension").open(QIODevice::WriteOnly);
        QtDialogs dialogs;
        CommonDialog d = settings((dir.path() + "/x").toStdString());
        d.FilterIndex = 2;
        QStringList shown, matching;
        // Capturing by reference is sound here: ShowOpen stays blocked in the dialog until this
        // lambda rejects it, so the locals are still alive when it runs.
        QTimer::singleShot(100, [&] {
            auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!fd) return;
            auto* types = fd->findChild<QComboBox*>("fileTypeCombo");
            for (int i = 0; types && i < types->count(); ++i)
                shown << types->itemText(i);
            if (auto* model = fd->findChild<QFileSystemModel*>()) matching = model->nameFilters();
            fd->reject();
        });
        // The reject together with CancelError throws Error, which also shows the dialog was
        // really shown and closed.
        QVERIFY_THROWS_EXCEPTION(Error, dialogs.ShowOpen(d));
        QCOMPARE(shown, QStringList({"Files R74  (*.R74)", "All files  (*.*)"}));
        QCOMPARE(matching, QStringList({"*"}));
    }

    // The path comes back exactly as typed, with no extension from the filter added, and is
    // written back into d.FileName for the next dialog.
    void saveReturnsTheTypedPathAsTypedAndRemembersIt() {
        QTemporaryDir dir;
        QtDialogs dialogs;
        CommonDialog d = settings((dir.path() + "/Pokus.R74").toStdString());
        const QString typed = dir.path() + "/no extension";
        answerFileDialog(typed, true);
        const std::string path = dialogs.ShowSave(d);
        QCOMPARE(QString::fromStdString(path), typed);
        QCOMPARE(QString::fromStdString(d.FileName), typed);
    }

    // The folder and base name of d.FileName prefill the dialog: the edit shows only "earlier.R74"
    // and the first filter is selected. Accepting a file that does not exist still returns the
    // full path rather than an error.
    void openProposesTheLastPathAndAcceptsAMissingFile() {
        QTemporaryDir dir;
        QtDialogs dialogs;
        CommonDialog d = settings((dir.path() + "/earlier.R74").toStdString());
        QString proposed, filter;
        QTimer::singleShot(100, [&] {
            auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!fd) return;
            proposed = fd->findChild<QLineEdit*>("fileNameEdit")->text();
            filter = fd->selectedNameFilter();
            QMetaObject::invokeMethod(fd, "accept");
        });
        const std::string path = dialogs.ShowOpen(d);
        QCOMPARE(proposed, QString("earlier.R74"));
        QCOMPARE(filter, QString("Files R74  (*.R74)"));
        QCOMPARE(QString::fromStdString(path), dir.path() + "/earlier.R74");
    }

    void cancelRaisesTheCancelError() {
        QtDialogs dialogs;
        CommonDialog d = settings("Pokus.R74");
        // An empty name with accept false only rejects the dialog.
        answerFileDialog({}, false);
        try {
            dialogs.ShowOpen(d);
            QFAIL("no error");
        } catch (const Error& e) {
            // The Error carries DialogCancel, the source "CommonDialog1" and a non-empty
            // description. FileName is left unchanged because nothing was chosen.
            QCOMPARE(e.number(), err::DialogCancel);
            QCOMPARE(QString::fromStdString(e.source()), QString("CommonDialog1"));
            QVERIFY(!e.description().empty());
        }
        QCOMPARE(QString::fromStdString(d.FileName), QString("Pokus.R74"));
    }

    // Qt 6.4 keeps the name of every icon picture it has drawn, for good: a
    // dialog that brought new pictures each time would grow the program.
    void everyDialogShowsTheSamePictures() {
        if (!QtKeepsPictureNames) QSKIP("the mends are for Qt 6.4 and older");
        QTemporaryDir dir;
        QtDialogs dialogs;
        QList<QList<qint64>> seen;
        // Two rounds each show a file dialog and a message box and collect the cache keys of every
        // icon drawn. The rounds must match key for key, meaning the second round made no new
        // pictures.
        for (int round = 0; round < 2; ++round) {
            QList<qint64> keys;
            QTimer::singleShot(100, [&] {
                auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!fd) return;
                for (auto* button : fd->findChildren<QToolButton*>())
                    keys << button->icon().cacheKey();
                // The header picture of the tree view's first column is read as a pixmap through
                // the model's DecorationRole.
                auto* view = fd->findChild<QTreeView*>("treeView");
                keys << view->model()
                            ->headerData(0, Qt::Horizontal, Qt::DecorationRole)
                            .value<QPixmap>()
                            .cacheKey();
                fd->reject();
            });
            CommonDialog d = settings((dir.path() + "/x.R74").toStdString());
            QVERIFY_THROWS_EXCEPTION(Error, dialogs.ShowOpen(d));
            QTimer::singleShot(100, [&] {
                // The message box is answered from its own loop; its pixmap key joins the same
                // list as the file dialog's keys.
                if (auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    keys << mb->iconPixmap().cacheKey();
                    mb->accept();
                }
            });
            dialogs.MsgBox(
                {"Data saved", "ZORVA", MessageBox::Buttons::Ok, MessageBox::Icon::Warning});
            // More than three keys proves the buttons were really found, so the final comparison
            // is not between two near-empty lists.
            QVERIFY(keys.size() > 3);
            seen << keys;
        }
        QCOMPARE(seen[1], seen[0]);
    }
};

// QTEST_MAIN builds the QApplication that the widget dialogs need and runs each private slot in
// turn.
QTEST_MAIN(QtDialogsTest)
#include "QtDialogs_test.moc"
