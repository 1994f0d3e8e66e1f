// zorva-transfer end to end: the real program against the simulator over a
// pseudo-terminal, in real time, at the simulator's highest speed.

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <pthread.h>

#include <csignal>

#include "Ser2net.h"

namespace {

// Returns an empty array when the file cannot be opened, so a missing output file compares unequal
// to any real program rather than failing here.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A program of 21793 bytes: the comment, then an image from the seed.
QByteArray program(const char* comment, int seed) {
    // Takes exactly 16 bytes of the comment, so every comment passed in must be at least 16
    // characters long; the shorter texts used below are padded with spaces to fit.
    QByteArray p(comment, 16);
    // 16 comment bytes plus 21777 image bytes give the 21793-byte program. Because 13 is odd, any
    // 256 consecutive i give every byte value once; with seed 7, i=0 gives 7 and i=1 gives 20, and
    // seed 0xFF starts the image with 0xFF.
    for (int i = 0; i < 21777; ++i)
        p.append(char((i * 13 + seed) % 256));
    return p;
}

// Outcome of one zorva-transfer run; status stays -1 unless the process exited normally, so a
// crash can never pass as exit code 0.
struct Result {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The init and cleanup slots give each test its own freshly started simulator. The temporary
// folder, with the store, the vault and machine.R74, lasts for the whole run, and QtTest runs the
// slots in declaration order.
class QtTransfer : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The single simulator process; it is restarted, never duplicated, because startSim stops it
    // first.
    QProcess sim;
    // The pseudo-terminal path the simulator creates and the program opens as its port.
    QString link() const { return dir.path() + "/tty"; }

    void startSim(const QStringList& extra = {}) {
        stopSim();
        // Removing the old link first means the wait below sees the new simulator's terminal, not
        // the one left by the last run.
        QFile::remove(link());
        // Any extra arguments, such as fault options, are appended after the fixed ones.
        sim.start(ZORVA_R74SIM,
                  QStringList{link(), "--baud", "115200", "--store", dir.path() + "/store",
                              "--program", dir.path() + "/machine.R74"} +
                      extra);
        QVERIFY(sim.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(link()), 5000);
    }
    void stopSim() {
        // Tests may call this when the simulator has already been stopped, and cleanup calls it
        // again, so a stopped process is left alone.
        if (sim.state() == QProcess::NotRunning) return;
        sim.terminate();
        sim.waitForFinished(5000);
    }
    QProcess* transfer(const QStringList& args) {
        // Parented to the test object, so a process that is never wrapped in run is still deleted
        // with it.
        auto* p = new QProcess(this);
        p->setWorkingDirectory(dir.path());
        p->start(ZORVA_TRANSFER, args);
        return p;
    }
    // Blocks for up to ms milliseconds. The output is whatever the process wrote, and the
    // unique_ptr deletes it on return.
    Result run(const QStringList& args, int ms = 30000) {
        std::unique_ptr<QProcess> p(transfer(args));
        p->waitForFinished(ms);
        return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1,
                p->readAllStandardOutput(), p->readAllStandardError()};
    }
    // Appends the simulator's terminal as --port to a copy of the arguments.
    QStringList onPort(QStringList args) const { return args << "--port" << link(); }

  private slots:
    // Writes the program the simulator serves for uploads, passed to it as --program in startSim.
    void initTestCase() {
        QVERIFY(dir.isValid());
        QFile f(dir.path() + "/machine.R74");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(program("GRINDER 3 / OP10", 7));
    }
    void init() { startSim(); }
    void cleanup() { stopSim(); }

    // As the first test to send, its file is the first one stored, hence received-001.
    void receiveAndSendByteExact() {
        const QString out = dir.path() + "/out.R74";
        Result r = run(onPort({"receive", "-o", out}));
        QCOMPARE(r.status, 0);
        QCOMPARE(readAll(out), program("GRINDER 3 / OP10", 7));
        QCOMPARE(r.out, "received 21793 bytes, comment \"GRINDER 3 / OP10\", from " +
                            link().toUtf8() + " into " + out.toUtf8() + "\n");

        const QString send = dir.path() + "/send.R74";
        QFile f(send);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(program("SENT PROGRAM    ", 99));
        f.close();
        r = run(onPort({"send", send}));
        QCOMPARE(r.status, 0);
        QCOMPARE(readAll(dir.path() + "/store/received-001.R74"), program("SENT PROGRAM    ", 99));
    }

    void throughADeviceServer_data() { zorva::e2e::addServerKinds(); }
    // The same program on a machine behind ser2net: the port is an address.
    void throughADeviceServer() {
        QFETCH(bool, rfc2217);
        zorva::e2e::Ser2net server(dir.path(), link(), rfc2217);
        const QStringList on = {"--port", server.address(rfc2217), "--settings", "115200,n,8,1"};
        const QString out = dir.path() + "/net.R74";
        Result r = run(QStringList{"receive", "-o", out} + on);
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(readAll(out), program("GRINDER 3 / OP10", 7));

        const QString send = dir.path() + "/net-send.R74";
        QFile f(send);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Seed 0xFF makes the first image byte 0xFF, so that value crosses the network inside the
        // data.
        f.write(program("SENT OVER TCP   ", 0xFF));
        f.close();
        const QDir store(dir.path() + "/store");
        // Earlier tests have already stored files, so the new one is found by difference, and
        // exactly one must have appeared.
        const QStringList before = store.entryList(QDir::Files);
        r = run(QStringList{"send", send} + on);
        QVERIFY2(r.status == 0, r.err.constData());
        QStringList stored = store.entryList(QDir::Files);
        for (const QString& name : before)
            stored.removeOne(name);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(readAll(store.filePath(stored.first())), program("SENT OVER TCP   ", 0xFF));
    }

    void jsonAndLog() {
        const QString log = dir.path() + "/log.jsonl";
        const Result r =
            run(onPort({"receive", "--dir", dir.path() + "/backups", "--json", "--log", log}));
        QCOMPARE(r.status, 0);
        // --json writes exactly one line, a single object.
        QCOMPARE(r.out.count('\n'), 1);
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o["command"].toString(), "receive");
        QCOMPARE(o["port"].toString(), link());
        const QString file = o["file"].toString();
        // The --dir file name is checked only by its prefix, taken from the comment.
        QVERIFY2(QFileInfo(file).fileName().startsWith("GRINDER_3_OP10_20"), qPrintable(file));
        QCOMPARE(o["bytes"].toInt(), 21793);
        QCOMPARE(o["sha256"].toString(),
                 QCryptographicHash::hash(readAll(file), QCryptographicHash::Sha256).toHex());
        QCOMPARE(o["comment"].toString(), "GRINDER 3 / OP10");
        QCOMPARE(o["result"].toString(), "done");
        QCOMPARE(o["exit"].toInt(), 0);
        QVERIFY(o["seconds"].toDouble() > 0 && o["seconds"].toDouble() < 20);
        const QDateTime time = QDateTime::fromString(o["time"].toString(), Qt::ISODate);
        // The time must be in UTC and within a minute of the clock now.
        QCOMPARE(time.timeSpec(), Qt::UTC);
        QVERIFY2(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 60,
                 qPrintable(o["time"].toString()));
        // The log holds the same object, as one line, and a second run appends.
        QCOMPARE(readAll(log), r.out);
        QCOMPARE(run(onPort({"check", "--log", log})).status, 0);
        const QList<QByteArray> lines = readAll(log).split('\n');
        // The receive line, the check line and the empty piece after the last newline: the second
        // run appended instead of overwriting.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(QJsonDocument::fromJson(lines[1]).object()["command"].toString(), "check");
        // A file named relative to the working folder is logged as a whole path.
        const Result relative = run(onPort({"receive", "-o", "rel.R74", "--json"}));
        QCOMPARE(relative.status, 0);
        QCOMPARE(QJsonDocument::fromJson(relative.out).object()["file"].toString(),
                 QDir(dir.path()).filePath("rel.R74"));
    }

    // Programs into the vault and out of it: a receive, an unchanged one, a
    // file sent and a version sent back, each confirmed send a version of its
    // own; the records agree with zorva-vault's. A bad name or a vault that
    // cannot be had ends the run before the port opens.
    void intoAndOutOfTheVault() {
        const QString vault = dir.path() + "/vault";
        // QCOMPARE returns from the enclosing function on failure, which cannot work in a lambda
        // returning an object, so it sits in an immediately called void lambda. The failure is
        // recorded and the object is still returned.
        const auto json = [this](QStringList args, int status) {
            const Result r = run(onPort(args << "--json"));
            [&] { QCOMPARE(r.status, status); }();
            return QJsonDocument::fromJson(r.out).object();
        };
        const QStringList receive = {"receive", "--vault", vault, "--machine", "grinder3"};
        QJsonObject o = json(receive, 0);
        QCOMPARE(o["result"].toString(), "done");
        QCOMPARE(o["machine"].toString(), "grinder3");
        QCOMPARE(o["committed"].toBool(), true);
        const QJsonObject first = o["version"].toObject();
        QCOMPARE(first["action"].toString(), "receive");
        QCOMPARE(first["sha256"].toString(), o["sha256"].toString());
        QCOMPARE(first["comment"].toString(), o["comment"].toString());
        // Into the vault no loose file is written, so file is empty.
        QCOMPARE(o["file"].toString(), QString());

        // A second receive of the same program commits nothing and reports the existing version.
        o = json(receive, 0);
        QCOMPARE(o["result"].toString(), "unchanged");
        QCOMPARE(o["committed"].toBool(), false);
        QCOMPARE(o["version"].toObject()["id"], first["id"]);

        const QString send = dir.path() + "/vault-send.R74";
        QFile f(send);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(program("TO THE VAULT    ", 3));
        f.close();
        o = json({"send", send, "--vault", vault, "--machine", "grinder3"}, 0);
        QCOMPARE(o["committed"].toBool(), true);
        QCOMPARE(o["version"].toObject()["action"].toString(), "send");

        // The first version back to the machine, byte for byte.
        o = json({"send", "--vault", vault, "--machine", "grinder3", "--revision", "head~1"}, 0);
        QCOMPARE(o["revision"].toString(), "head~1");
        QCOMPARE(o["sent"].toObject()["id"], first["id"]);
        QCOMPARE(o["file"].toString(), QString());
        QCOMPARE(o["version"].toObject()["sha256"], first["sha256"]);
        const QDir store(dir.path() + "/store");
        // The newest stored file, assuming the stored names sort in order of arrival.
        const QStringList stored = store.entryList(QDir::Files, QDir::Name);
        QCOMPARE(readAll(store.filePath(stored.last())), program("GRINDER 3 / OP10", 7));

        // zorva-vault sees the same versions.
        QProcess log;
        log.start(ZORVA_VAULT_CLI, {"--vault", vault, "--json", "log", "grinder3"});
        QVERIFY(log.waitForFinished(10000));
        const QJsonArray versions =
            QJsonDocument::fromJson(log.readAllStandardOutput()).object()["versions"].toArray();
        // Receive, send and send-back: the unchanged receive added none. Element 0 is compared
        // with the latest version.
        QCOMPARE(versions.size(), 3);
        QCOMPARE(versions[0].toObject(), o["version"].toObject());

        // Refused at once: the simulator sees no poll.
        sim.waitForReadyRead(100);
        sim.readAllStandardOutput();
        // A machine name with a space, a vault path that is a plain file, and a machine with no
        // versions: each must end with status 4 and a file error.
        for (const QStringList& args :
             {QStringList{"receive", "--vault", vault, "--machine", "grinder 3"},
              QStringList{"receive", "--vault", send, "--machine", "grinder3"},
              QStringList{"send", "--vault", vault, "--machine", "mill9", "--revision", "head"}}) {
            const Result r = run(onPort(args));
            QCOMPARE(r.status, 4);
            QVERIFY2(r.out.contains("file error"), r.out.constData());
        }
        // Stopping first lets any output left in the simulator be read before checking that no
        // poll reached it.
        stopSim();
        QVERIFY(!sim.readAllStandardOutput().contains("poll"));
    }

    void progressOnlyOnATerminal_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<bool>("shown");
        QTest::newRow("terminal") << true << false << true;
        QTest::newRow("terminal, quiet") << true << true << false;
        QTest::newRow("pipe") << false << false << false;
    }
    void progressOnlyOnATerminal() {
        QFETCH(bool, terminal);
        QFETCH(bool, quiet);
        QFETCH(bool, shown);
        QStringList args = onPort({"receive", "-o", dir.path() + "/p.R74"});
        if (quiet) args << "--quiet";
        Result r;
        if (terminal) {
            // script gives the program a terminal and copies all it writes there.
            QStringList quoted;
            for (const QString& a : QStringList{ZORVA_TRANSFER} + args)
                quoted << "'" + a + "'";
            QProcess p;
            // -q drops script's own messages, -f flushes at once, -e passes the program's exit
            // code back, and the typescript file goes to /dev/null.
            p.start("script", {"-qfec", quoted.join(' '), "/dev/null"});
            QVERIFY(p.waitForFinished(30000));
            // Under script, everything the program writes reaches script's standard output, so
            // there is no separate error stream.
            r = {p.exitCode(), p.readAllStandardOutput(), {}};
        } else {
            r = run(args);
        }
        QCOMPARE(r.status, 0);
        // A progress bar is recognised by its carriage-return redraw and its final 100% line; a
        // receive's bar counts 21800 bytes, unlike a send's 21793.
        const bool bar = r.out.contains("21800/21800 bytes 100%") && r.out.contains("\r[");
        QCOMPARE(bar, shown);
        // Through a pipe the bar must not be moved to standard error either.
        if (!terminal) QCOMPARE(r.err, QByteArray());
        QVERIFY(r.out.contains("received 21793 bytes"));
    }

    // A send's progress counts the program's bytes and ends at all of them.
    void sendProgressEndsAtTheWholeProgram() {
        const QString send = dir.path() + "/progress.R74";
        QFile f(send);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(program("PROGRESS        ", 5));
        f.close();
        QProcess p;
        p.start("script",
                {"-qfec",
                 "'" + QString(ZORVA_TRANSFER) + "' send '" + send + "' --port '" + link() + "'",
                 "/dev/null"});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.contains("21793/21793 bytes 100%"), out.constData());
        QVERIFY2(!out.contains("/21800"), out.constData());
    }

    void portInUse() {
        // The first run holds the port through a pause mid-frame and the repeat
        // after it, while a second tries the port.
        startSim({"--fault", "pause:3000:2500", "--fault-count", "1"});
        const QString out = dir.path() + "/first.R74";
        std::unique_ptr<QProcess> first(transfer(onPort({"receive", "-o", out})));
        QTest::qWait(1500);
        const Result second = run(onPort({"check"}));
        // Status 5 with "cannot be opened" is expected: the port is busy, and the second run must
        // not wait for it.
        QCOMPARE(second.status, 5);
        QVERIFY2(second.out.startsWith("check port error on " + link().toUtf8() +
                                       ": the port cannot be opened"),
                 second.out.constData());
        // The first run must still finish and receive the whole program despite the pause and the
        // repeat.
        QVERIFY(first->waitForFinished(40000));
        QCOMPARE(first->exitCode(), 0);
        QCOMPARE(readAll(out), program("GRINDER 3 / OP10", 7));
    }

    void hangUpLeavesNoFile() {
        // After the poll and the upload request the machine hangs up.
        startSim({"--fault", "hangup:12"});
        const QString folder = dir.path() + "/hangup";
        const Result r = run(onPort({"receive", "--dir", folder}));
        QCOMPARE(r.status, 5);
        QVERIFY2(r.out.contains("the port was lost"), r.out.constData());
        // Hidden entries are included, so a partial or temporary file left in the folder would
        // also fail the test.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A stop asked for before the run could take it (held back from the
    // start, as a service manager's may be), while the run fails at once:
    // it is reported as stopped, not lost.
    void aSignalAsTheRunFailsAtStart() {
        QProcess p;
        // Runs in the child between fork and exec. SIGTERM is blocked and raised, so it stays
        // pending through exec with the mask until the program unblocks it.
        p.setChildProcessModifier([] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
            ::raise(SIGTERM); // pending across exec, until the program lets it through
        });
        p.start(ZORVA_TRANSFER, {"check", "--port", dir.path() + "/no-such-device"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // 143 is 128 plus SIGTERM's 15, and it comes with a normal exit, so the program reported
        // the signal itself.
        QCOMPARE(p.exitCode(), 143);
        QCOMPARE(p.readAllStandardOutput(), "check stopped on " + dir.path().toUtf8() +
                                                "/no-such-device: stopped by signal 15\n");
    }

    // Each row is a command line that must be rejected before any port is opened.
    void badOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"fetch"};
        QTest::newRow("unknown option") << QStringList{"check", "--fast"};
        QTest::newRow("missing value") << QStringList{"check", "--port"};
        QTest::newRow("port number") << QStringList{"check", "--port", "COM9"};
        QTest::newRow("port name") << QStringList{"check", "--port", "modem"};
        QTest::newRow("settings") << QStringList{"check", "--settings", "9600,x,8,1"};
        QTest::newRow("retries") << QStringList{"check", "--retries", "-1"};
        QTest::newRow("timeout") << QStringList{"check", "--timeout", "5s"};
        QTest::newRow("send without file") << QStringList{"send"};
        QTest::newRow("send two files") << QStringList{"send", "a.R74", "b.R74"};
        QTest::newRow("dir and -o") << QStringList{"receive", "--dir", "d", "-o", "f"};
        QTest::newRow("if-changed with -o") << QStringList{"receive", "-o", "f", "--if-changed"};
        QTest::newRow("dir with check") << QStringList{"check", "--dir", "d"};
        QTest::newRow("truncate with receive") << QStringList{"receive", "--truncate"};
        QTest::newRow("vault without machine") << QStringList{"receive", "--vault", "v"};
        QTest::newRow("machine without vault") << QStringList{"receive", "--machine", "m"};
        QTest::newRow("vault and dir")
            << QStringList{"receive", "--vault", "v", "--machine", "m", "--dir", "d"};
        QTest::newRow("vault with check") << QStringList{"check", "--vault", "v", "--machine", "m"};
        QTest::newRow("revision and file")
            << QStringList{"send", "a.R74", "--vault", "v", "--machine", "m", "--revision", "head"};
        QTest::newRow("revision without vault") << QStringList{"send", "--revision", "head"};
        QTest::newRow("revision with receive")
            << QStringList{"receive", "--vault", "v", "--machine", "m", "--revision", "head"};
        QTest::newRow("action with send")
            << QStringList{"send", "a.R74", "--vault", "v", "--machine", "m", "--action", "backup"};
        QTest::newRow("unknown action")
            << QStringList{"receive", "--vault", "v", "--machine", "m", "--action", "restore"};
        QTest::newRow("an option for -o") << QStringList{"receive", "-o", "--json"};
    }
    void badOptions() {
        QFETCH(QStringList, args);
        const Result r = run(args);
        // A rejected command line exits with 1, prints nothing on standard output and exactly one
        // prefixed line on standard error.
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith("zorva-transfer: ") && r.err.count('\n') == 1 &&
                     r.err.endsWith('\n'),
                 r.err.constData());
    }
};

} // namespace

// A test without widgets, so a core application is enough.
QTEST_GUILESS_MAIN(QtTransfer)
#include "QtTransfer_test.moc"
