#pragma once

// What the end-to-end tests share: the real program against zorva-r74sim on
// a pseudo-terminal in a scratch folder, a robot that answers its boxes and
// file dialogs, and the figures of the program's own process.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "shell/QtApp.h"

namespace zorva::e2e {

// Answers modal boxes and file dialogs from a script; anything unscripted is
// answered with its default button (a file dialog is cancelled). Everything
// it saw is kept, in order.
class Robot : public QObject {
  public:
    struct Step {
        QMessageBox::StandardButton button = QMessageBox::Ok; // for a box
        QString file;                                         // for a file dialog
        bool isFile = false;
    };
    static Step box(QMessageBox::StandardButton b) { return {b, {}, false}; }
    static Step file(const QString& path) { return {QMessageBox::NoButton, path, true}; }

    std::deque<Step> script;
    QMessageBox::StandardButton unscripted = QMessageBox::NoButton;
    // The file for a dialog ("ShowSave", "ShowOpen") nothing was scripted for;
    // "" cancels it.
    std::function<QString(const QString& dialog)> unscriptedFile;
    QStringList seen; // "box: title | text", "file: ShowSave"

    int boxes() const { return int(seen.filter(QRegularExpression("^box: ")).size()); }

    Robot() {
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, [this] { act(); });
        timer_.start();
    }

    int boxesContaining(const QString& text) const {
        int n = 0;
        for (const QString& s : seen)
            n += s.startsWith("box:") && s.contains(text);
        return n;
    }

  private:
    void act() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* mb = qobject_cast<QMessageBox*>(modal)) {
            seen << "box: " + mb->windowTitle() + " | " + mb->text();
            QAbstractButton* b = mb->defaultButton();
            // A scripted answer goes to a box that offers it; other boxes get
            // the unscripted answer, where set and offered, or their default.
            if (!script.empty() && !script.front().isFile && mb->button(script.front().button)) {
                b = mb->button(script.front().button);
                script.pop_front();
            } else if (unscripted != QMessageBox::NoButton && mb->button(unscripted)) {
                b = mb->button(unscripted);
            }
            if (!b) b = mb->buttons().value(0);
            b->click();
        } else if (auto* fd = qobject_cast<QFileDialog*>(modal)) {
            seen << "file: " + fd->objectName();
            QString file;
            if (!script.empty() && script.front().isFile) {
                file = script.front().file;
                script.pop_front();
            } else if (unscriptedFile) {
                file = unscriptedFile(fd->objectName());
            }
            if (file.isEmpty()) {
                fd->reject();
            } else {
                fd->findChild<QLineEdit*>("fileNameEdit")->setText(file);
                QMetaObject::invokeMethod(fd, "accept");
            }
        }
    }
    QTimer timer_;
};

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A program file: a 16-byte comment and a 21777-byte image.
inline QByteArray programBytes(const char* comment, int seed) {
    QByteArray p(comment, 16);
    for (int i = 0; i < 21777; ++i)
        p.append(char((i * 31 + seed) % 256));
    return p;
}

inline bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

// One run: a scratch folder, the simulator on a link in it, the program.
struct Run {
    QTemporaryDir dir;
    QString link = dir.path() + "/ttyR74";
    QString store = dir.path() + "/r74";
    QString r74Program = dir.path() + "/in-r74.R74";
    QString pcProgram = dir.path() + "/to-send.R74";
    std::unique_ptr<QProcess> sim;
    Robot robot;
    std::unique_ptr<QtApp> app;

    // device: what ZORVA_COM1 names, given the run once its simulator runs;
    // by default the simulator's link.
    explicit Run(const QStringList& simArgs = {}, bool withConfig = true,
                 const char* settings = "9600,n,8,1",
                 const std::function<QString(Run&)>& device = nullptr) {
        QDir::setCurrent(dir.path());
        if (withConfig) {
            QFile cfg("ZORVAcfg.txt");
            cfg.open(QIODevice::WriteOnly);
            cfg.write(QByteArray("1,\"jazyk\"\r\n1,\"port COMM\"\r\n\"") + settings +
                      "\",\"x\"\r\n");
        }
        writeFile(r74Program, programBytes("R74 SIDE PROG 01", 3));
        writeFile(pcProgram, programBytes("PC SIDE PROG 002", 7));
        startSim(simArgs);
        qputenv("ZORVA_COM1", (device ? device(*this) : link).toLocal8Bit());
        app = std::make_unique<QtApp>(PortNames(environ));
        app->start();
    }
    ~Run() {
        app.reset();
        stopSim();
        QDir::setCurrent(QDir::tempPath());
    }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    void startSim(const QStringList& extra) {
        sim = std::make_unique<QProcess>();
        sim->setProgram(QStringLiteral(ZORVA_R74SIM));
        sim->setArguments(QStringList{link, "--store", store, "--program", r74Program, "--log",
                                      dir.path() + "/r74sim.log"} +
                          extra);
        sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Its log goes to the log file; kept here it would grow with every line.
        sim->setStandardOutputFile(QProcess::nullDevice());
        sim->start();
        sim->waitForStarted();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 5000);
    }
    // The machine dies at once: its end of the line hangs up.
    void killSim() {
        if (!sim) return;
        sim->kill();
        sim->waitForFinished(3000);
        sim.reset();
    }
    void signalSim(int signo) const { ::kill(pid_t(sim->processId()), signo); }
    void stopSim() {
        if (!sim) return;
        sim->terminate();
        if (!sim->waitForFinished(3000)) sim->kill();
        sim.reset();
    }

    QString simLog() const { return QString::fromUtf8(readAll(dir.path() + "/r74sim.log")); }
    QString status() const { return app->window.findChild<QLabel*>("StatusText")->text(); }
    QPushButton* button(const char* name) const {
        return qobject_cast<QPushButton*>(app->window.control(QString::fromLatin1(name)));
    }
    bool usable(const char* name) const {
        QPushButton* b = button(name);
        return b->isVisible() && b->isEnabled();
    }
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    // The first poll has been answered and a tick has enabled the buttons.
    bool connected(int ms = 6500) {
        return waitFor(
            [&] {
                return status().endsWith(" In connection ") &&
                       app->app.link().state().StavPr == 1 &&
                       app->app.form1().lblStav_Pr.caption == "1";
            },
            ms);
    }
};

// The figures of this process, from /proc.
struct ProcessFigures {
    // CPU seconds used so far, user and system.
    static double cpuSeconds() {
        QFile f("/proc/self/stat");
        if (!f.open(QIODevice::ReadOnly)) return 0;
        // The fields after the command's closing parenthesis: utime is the 12th, stime the 13th.
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
               double(sysconf(_SC_CLK_TCK));
    }
    // What each open descriptor refers to; pipes, terminals and the lock
    // files named after terminals without their numbers, so that one given
    // back and made again reads the same.
    // The global thread pool's threads come and go of themselves (the file
    // dialog uses them), each with an eventfd of its own, so the pool is
    // emptied first.
    static QStringList openFiles() {
        QThreadPool::globalInstance()->waitForDone();
        QStringList targets;
        const QDir fds("/proc/self/fd");
        for (const QString& fd :
             fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
            targets << QFile::symLinkTarget(fds.filePath(fd))
                           .replace(QRegularExpression("\\[\\d+\\]"), "[]")
                           .replace(QRegularExpression("^/dev/pts/\\d+$"), "/dev/pts/")
                           .replace(QRegularExpression("/LCK\\.\\.pts_\\d+$"), "/LCK..pts_");
        targets.removeAll(QString()); // the descriptor of the listing itself
        targets.sort();
        return targets;
    }
    // The names of this process's threads: a thread holds a descriptor of its
    // own (its event loop's eventfd), so a change in open files may be one.
    static QStringList threads() {
        QStringList names;
        const QDir tasks("/proc/self/task");
        for (const QString& task : tasks.entryList(QDir::NoDotAndDotDot | QDir::Dirs)) {
            QFile comm(tasks.filePath(task) + "/comm");
            if (comm.open(QIODevice::ReadOnly))
                names << QString::fromLocal8Bit(comm.readAll().trimmed());
        }
        names.sort();
        return names;
    }
    static long rssKb() {
        QFile f("/proc/self/status");
        if (!f.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
        return 0;
    }
    // Bytes the heap has handed out and not taken back: what grows with a
    // leak, where VmRSS also grows with fragmentation.
    static long heapInUseKb() { return long(mallinfo2().uordblks / 1024); }
    // The share of one core this process used over the next ms, while the event loop runs.
    static double cpuShare(int ms) {
        const double before = cpuSeconds();
        QElapsedTimer t;
        t.start();
        QTest::qWait(ms);
        return (cpuSeconds() - before) / (double(t.elapsed()) / 1000.0);
    }
};

// Takes "NAME N" out of the arguments, if there, and returns N.
inline std::optional<int> takeIntOption(QStringList& args, const QString& name) {
    const auto at = args.indexOf(name);
    if (at <= 0 || at + 1 >= args.size()) return std::nullopt;
    const int value = args.at(at + 1).toInt();
    args.remove(at, 2);
    return value;
}

// Runs a test that takes as long as it was asked to: QtTest would end a test
// function after 5 minutes (unless QTEST_FUNCTION_TIMEOUT says otherwise), and
// would fall silent after 2000 messages.
inline int runLongTest(QObject& test, QStringList args, qint64 timeoutMs) {
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(timeoutMs));
    if (!args.contains("-maxwarnings"))
        args << "-maxwarnings"
             << "0";
    return QTest::qExec(&test, args);
}

} // namespace zorva::e2e
