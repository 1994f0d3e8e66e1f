// zorva-fleet as systemd runs it, against zorva-r74sim's machines on
// loopback TCP, in real time: every machine connected, backups byte for byte
// into the vault, a send, busy, one machine's faults leaving the others
// alone, reloads good and bad, the API's bad requests, and kill -9 in the
// middle of ten backups with the vault clean and every machine back within
// 10 s of the restart.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <signal.h>

#include <map>

#include "vault/Vault.h"

namespace {

// The simulator runs twelve machines. The configurations name ten of them, and the reload test
// swaps m0010 for m0011.
constexpr int Machines = 12; // the simulator's; the shop starts with ten of them

// Four digits with zero padding: 7 gives m0007, 12 gives m0012.
QString machineName(int n) {
    return QString("m%1").arg(n, 4, 10, QChar('0'));
}

// status stays 0 when the reply carries no HTTP status. json() gives an empty object for a body
// that is not a JSON object, so lookups in it read as empty values.
struct Http {
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

} // namespace

// One simulator and one service serve every test slot, and QtTest runs the slots in declaration
// order. Each slot therefore starts from the state the earlier ones left: the send relies on the
// backup and release before it, and the last test counts on versions already stored for m0001 and
// m0002.
class QtFleetTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QProcess sim_;
    QProcess fleet_;
    // Everything the service has printed since its last start; see output().
    QString fleetOutput_;
    // Filled from the simulator's ports file.
    std::map<QString, int> ports_; // machine -> its simulated port
    // Picked in initTestCase; the configuration's listen line and every URL use it.
    quint16 apiPort_ = 0;
    QNetworkAccessManager net_;
    QWebSocket events_;
    // Every event message the WebSocket has delivered, in order. It is cleared by startFleet and
    // by tests that check only their own events.
    QList<QJsonObject> told_;

    QString path(const QString& name) const { return dir_.path() + "/" + name; }

    void writeConfig(const QList<int>& machines, const QString& extra = {}) {
        QFile f(path("fleet.conf"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "# the shop of the end-to-end test\n";
        text += "vault " + path("vault").toUtf8() + "\n";
        text += "listen 127.0.0.1:" + QByteArray::number(apiPort_) + "\n";
        text += "control " + path("control").toUtf8() + "\n";
        text += "backups-at-once 4\n";
        for (int n : machines) {
            const QString name = machineName(n);
            text += "machine " + name.toUtf8() +
                    " tcp://127.0.0.1:" + QByteArray::number(ports_.at(name)) + " 115200,n,8,1\n";
        }
        text += extra.toUtf8();
        f.write(text);
    }

    // Starts the service and waits until it listens; the events' WebSocket follows it.
    void startFleet() {
        fleetOutput_.clear();
        // Merging the channels puts stderr and stdout in one stream, so output() sees all of the
        // service's log lines.
        fleet_.setProcessChannelMode(QProcess::MergedChannels);
        fleet_.start(ZORVA_FLEET, {"--config", path("fleet.conf")});
        QVERIFY(fleet_.waitForStarted());
        // The service counts as ready once it prints the line naming the API and the control
        // socket. told_ is cleared before the WebSocket opens, so events from the new run start
        // from empty.
        QTRY_VERIFY_WITH_TIMEOUT(output().contains("/api/, control socket"), 10000);
        told_.clear();
        events_.open(QUrl(QString("ws://127.0.0.1:%1/api/events").arg(apiPort_)));
        QTRY_VERIFY_WITH_TIMEOUT(events_.state() == QAbstractSocket::ConnectedState, 5000);
    }

    QString output() {
        // readAll consumes what it reads, so the text is kept here. Searches then see all output
        // since the start, not just the latest chunk.
        fleetOutput_ += QString::fromUtf8(fleet_.readAll());
        return fleetOutput_;
    }

    // Waits in a local event loop until the reply finishes or 15 s pass; a reply that has already
    // finished is not waited for. sendCustomRequest lets any verb through, including the PUT that
    // one bad-request case needs.
    Http http(const QByteArray& method, const QString& route, const QByteArray& body = {},
              const QByteArray& origin = {}) {
        QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1%2").arg(apiPort_).arg(route)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!origin.isEmpty()) request.setRawHeader("Origin", origin);
        QNetworkReply* reply = net_.sendCustomRequest(request, method, body);
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!reply->isFinished()) done.wait(15000);
        Http h{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
               reply->readAll()};
        reply->deleteLater();
        return h;
    }

    // The events of a kind (for a machine) told so far.
    QList<QJsonObject> told(const QString& event, const QString& machine = {}) const {
        QList<QJsonObject> out;
        // An empty machine matches every event of the given kind.
        for (const QJsonObject& e : told_)
            if (e["event"].toString() == event && (machine.isEmpty() || e["machine"] == machine))
                out << e;
        return out;
    }

    bool allConnected(int count) {
        const QJsonArray machines = http("GET", "/api/machines").json()["machines"].toArray();
        // The count has to match exactly, so one machine too many or too few fails just as one
        // disconnected machine does.
        if (machines.size() != count) return false;
        for (const QJsonValue& m : machines)
            if (!m["connected"].toBool()) return false;
        return true;
    }

    // How many times the machine was connected to, by the simulator's log.
    int simConnections(const QString& machine) {
        QFile f(path("sim.log"));
        if (!f.open(QIODevice::ReadOnly)) return -1;
        // For m0001 this counts occurrences of " m0001 connected from" in the log; it gives -1
        // when the log cannot be read.
        return int(f.readAll().count(QString(" %1 connected from").arg(machine).toUtf8()));
    }

    // The program the simulator sends for the machine.
    QByteArray simProgram(const QString& machine) {
        QFile f(path("programs/" + machine + ".R74"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Each machine its own program, so that a mix-up would show.
        QDir().mkpath(path("programs"));
        for (int n = 1; n <= Machines; ++n) {
            // Each comment is a text such as "FLEET TEST 0002", 15 characters padded to 16. It is
            // followed by 21777 bytes where byte i is (i*13 + n*7) mod 256. Every file is
            // therefore 21793 bytes, the size the backup report is checked against.
            QByteArray p =
                QString("FLEET TEST %1").arg(n, 4, 10, QChar('0')).toUtf8().leftJustified(16, ' ');
            for (int i = 0; i < 21777; ++i)
                p += char((i * 13 + n * 7) % 256);
            QFile f(path("programs/" + machineName(n) + ".R74"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(p);
        }
        // The simulator stores received programs in its working folder, where the send test looks
        // for m0002-received-*.R74.
        sim_.setWorkingDirectory(dir_.path()); // where it stores what it receives
        // Port 0 lets the simulator take free ports; it lists them in ports.txt as one "name port"
        // pair per line.
        sim_.start(ZORVA_R74SIM, {"--tcp", "127.0.0.1:0", "--machines", QString::number(Machines),
                                  "--baud", "115200", "--programs", path("programs"), "--ports",
                                  path("ports.txt"), "--log", path("sim.log")});
        QVERIFY(sim_.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("ports.txt")), 10000);
        QFile ports(path("ports.txt"));
        QVERIFY(ports.open(QIODevice::ReadOnly));
        for (const QByteArray& line : ports.readAll().split('\n')) {
            const QList<QByteArray> w = line.split(' ');
            // Only two-word lines count, which skips the empty piece after the last newline.
            if (w.size() == 2) ports_[QString::fromUtf8(w[0])] = w[1].toInt();
        }
        QCOMPARE(int(ports_.size()), Machines);
        // Listening on port 0 and closing at once yields a free port number for the service's API.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        apiPort_ = probe.serverPort();
        probe.close();
        // Connected once. startFleet reopens the same socket after a restart, so this handler
        // keeps collecting events.
        connect(&events_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            told_ << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        writeConfig({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        startFleet();
    }

    void cleanupTestCase() {
        fleet_.terminate();
        fleet_.waitForFinished(10000);
        sim_.terminate();
        sim_.waitForFinished(5000);
    }

    void everyMachineConnects() {
        QTRY_VERIFY_WITH_TIMEOUT(allConnected(10), 10000);
        // Each of the ten connections is also told as an event, within 2 s of all machines showing
        // connected.
        QTRY_COMPARE_WITH_TIMEOUT(told("connected").size(), 10, 2000);
        const QJsonObject m = http("GET", "/api/machines/m0001").json();
        QCOMPARE(m["link"].toString(), QString(" In connection "));
        QCOMPARE(m["port"].toString(), QString("tcp://127.0.0.1:%1").arg(ports_["m0001"]));
    }

    void aBackupIsByteExactInTheVaultAndASecondRequestIsBusy() {
        // The first request is accepted with 202 while the backup runs. A second request for the
        // same machine meanwhile gets 409, an error starting with "busy", and a busy event.
        QCOMPARE(http("POST", "/api/machines/m0002/backup").status, 202);
        const Http busy = http("POST", "/api/machines/m0002/backup");
        QCOMPARE(busy.status, 409);
        QVERIFY(busy.json()["error"].toString().startsWith("busy"));
        QTRY_VERIFY_WITH_TIMEOUT(!told("busy", "m0002").isEmpty(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!told("transferFinished", "m0002").isEmpty(), 15000);
        const QJsonObject report = told("transferFinished", "m0002").last()["report"].toObject();
        QCOMPARE(report["result"].toString(), QString("done"));
        QCOMPARE(report["bytes"].toInt(), 21793);
        QCOMPARE(report["comment"].toString(), QString("FLEET TEST 0002"));
        // In the vault, byte for byte, read with the vault's own code.
        zorva::vault::Vault v(path("vault").toStdString());
        const zorva::vault::MachineName m2("m0002");
        const auto log = v.log(m2);
        QCOMPARE(int(log.size()), 1);
        QCOMPARE(QByteArray::fromStdString(v.program(m2, log[0])), simProgram("m0002"));
        QCOMPARE(report["version"].toString(), QString::fromStdString(log[0].id));
        // And through the API, as a .R74 file.
        const Http program = http("GET", "/api/machines/m0002/versions/head/program");
        QCOMPARE(program.status, 200);
        QCOMPARE(program.body, simProgram("m0002"));
    }

    void aSendOfTheReleasedVersionReachesTheMachine() {
        const Http released = http("POST", "/api/machines/m0002/release",
                                   R"({"revision": "head", "reason": "trial run passed"})");
        QCOMPARE(released.status, 200);
        QCOMPARE(released.json()["number"].toInt(), 1);
        // The machine lets the program it received go at its next tick: busy till then.
        Http sent;
        // The timer is invalid until the first pass starts it, so at least one request is made. A
        // 409 is retried every 100 ms for up to 3 s; any other status ends the loop and is then
        // checked to be 202.
        for (QElapsedTimer waited; !waited.isValid() || waited.elapsed() < 3000;) {
            if (!waited.isValid()) waited.start();
            sent = http("POST", "/api/machines/m0002/send");
            if (sent.status != 409) break;
            QTest::qWait(100);
        }
        QVERIFY2(sent.status == 202, sent.body.constData());
        // The backup was m0002's first finished transfer, so the send is the second.
        QTRY_VERIFY_WITH_TIMEOUT(told("transferFinished", "m0002").size() == 2, 15000);
        const QJsonObject report = told("transferFinished", "m0002").last()["report"].toObject();
        QCOMPARE(report["command"].toString(), QString("send"));
        QCOMPARE(report["result"].toString(), QString("done"));
        QCOMPARE(report["revision"].toString(), QString("released"));
        // The simulator stored what it got: the released program.
        const QStringList got = QDir(dir_.path()).entryList({"m0002-received-*.R74"});
        QCOMPARE(got.size(), 1);
        QFile f(path(got.first()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), simProgram("m0002"));
    }

    void oneMachinesFaultsLeaveTheOthersAlone() {
        told_.clear();
        // Faults are set through the simulator's standard input. Silent and vanished are expected
        // to end in a disconnection; noise is only required to leave the other machines alone.
        sim_.write("fault m0003=silent\nfault m0004=noise\nfault m0005=vanished\n");
        QTRY_VERIFY_WITH_TIMEOUT(!told("disconnected", "m0003").isEmpty(), 8000);
        QTRY_VERIFY_WITH_TIMEOUT(!told("disconnected", "m0005").isEmpty(), 8000);
        // A backup goes on meanwhile, and a backup of the silent one ends.
        QCOMPARE(http("POST", "/api/machines/m0001/backup").status, 202);
        QTRY_VERIFY_WITH_TIMEOUT(!told("transferFinished", "m0001").isEmpty(), 15000);
        QCOMPARE(told("transferFinished", "m0001").last()["report"].toObject()["result"].toString(),
                 QString("done"));
        // m0003, m0004 and m0005 are left out because they are the faulty ones.
        for (const char* m : {"m0001", "m0002", "m0006", "m0007", "m0008", "m0009", "m0010"})
            QVERIFY2(told("disconnected", m).isEmpty(), m);
        // Clearing the faults has to bring all ten machines back within 12 s.
        sim_.write("fault m0003=none\nfault m0004=none\nfault m0005=none\n");
        QTRY_VERIFY_WITH_TIMEOUT(allConnected(10), 12000);
    }

    void aReloadChangesOnlyWhatChangedAndABadOneKeepsTheRunningConfiguration() {
        told_.clear();
        // Connection counts taken before the reload show afterwards which machines were reopened.
        const int opens = simConnections("m0001");
        const int opens9 = simConnections("m0009");
        // m0010 goes, m0011 comes, m0009 changes its speed, the rest stays.
        writeConfig({1, 2, 3, 4, 5, 6, 7, 8, 9, 11});
        {
            QFile f(path("fleet.conf"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray text = f.readAll();
            // Only m0009's settings change, from 115200 to 57600, and its port stays the same. The
            // reload is expected to count it as restarted, not as removed and added.
            text.replace(
                "m0009 tcp://127.0.0.1:" + QByteArray::number(ports_["m0009"]) + " 115200,n,8,1",
                "m0009 tcp://127.0.0.1:" + QByteArray::number(ports_["m0009"]) + " 57600,n,8,1");
            f.resize(0);
            f.write(text);
        }
        ::kill(pid_t(fleet_.processId()), SIGHUP);
        // Expected here: m0011 added, m0010 removed, m0009 restarted, and m0001 to m0008
        // unchanged. m0001's connection count stays the same and m0009's grows by one.
        QTRY_VERIFY_WITH_TIMEOUT(output().contains("1 added, 1 removed, 1 restarted, 8 unchanged"),
                                 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!told("connected", "m0011").isEmpty(), 8000);
        QCOMPARE(http("GET", "/api/machines/m0010").status, 404);
        QCOMPARE(http("GET", "/api/machines/m0009").json()["settings"].toString(),
                 QString("57600,n,8,1"));
        QVERIFY(told("disconnected", "m0001").isEmpty());
        QCOMPARE(simConnections("m0001"), opens);
        QCOMPARE(simConnections("m0009"), opens9 + 1);

        // A bad line: refused, naming the line; the machines go on as they were.
        writeConfig({1, 2}, "machine m0001 tcp://127.0.0.1:1\n");
        ::kill(pid_t(fleet_.processId()), SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(output().contains("reload refused, the running configuration "
                                                   "stays: " +
                                                   path("fleet.conf") + ":8:"),
                                 5000);
        QVERIFY(allConnected(10));
    }

    void badRequestsGetAJsonError() {
        told_.clear();
        struct Case {
            QByteArray method;
            QString route;
            QByteArray body;
            int status;
        };
        // A 70 KiB body, which the release route answers with 413.
        const QByteArray large(70 * 1024, 'x');
        // Every case, whatever its status, has to answer with a JSON object holding an error. A
        // plain GET on the events route, without a WebSocket upgrade, gets 426.
        const Case cases[] = {
            {"GET", "/api/machines/nobody", {}, 404},
            // The gate checks a name before the API looks for a route.
            {"GET", "/api/machines/..%2F..%2Fetc%2Fpasswd", {}, 400},
            {"POST", "/api/machines/..%2F..%2Fetc%2Fpasswd/backup", {}, 400},
            {"GET", "/api/machines/m%2E0002", {}, 400},
            {"GET", "/api/machines/m0002/versions/HEAD@%7B0%7D", {}, 400},
            {"GET", "/api/machines/m0002/versions/refs%2Fheads%2Fmachines%2Fm0001", {}, 400},
            {"GET", "/api/machines/m0002/versions/ffffffff", {}, 404},
            {"GET", "/api/machines/m0002/compare?a=head", {}, 400},
            {"POST", "/api/machines/m0002/send", "{\"revision\": ", 400},
            {"POST", "/api/machines/m0002/send", "[1, 2]", 400},
            {"POST", "/api/machines/m0002/release", "{\"revision\": 7}", 400},
            {"POST", "/api/machines/m0002/release", large, 413},
            {"PUT", "/api/machines", {}, 405},
            {"GET", "/api/events", {}, 426},
            {"GET", "/nothing-here", {}, 404},
        };
        for (const Case& c : cases) {
            const Http h = http(c.method, c.route, c.body);
            QVERIFY2(h.status == c.status, qPrintable(c.method + " " + c.route + ": " +
                                                      QString::number(h.status) + " " + h.body));
            QVERIFY2(h.json().contains("error"), qPrintable(c.route + ": " + h.body));
        }
        // Another site's page is refused, by HTTP and by WebSocket, and so
        // is a WebSocket anywhere else; the service goes on.
        const Http crossSite =
            http("POST", "/api/machines/m0002/backup", {}, "http://shop.example.com");
        QCOMPARE(crossSite.status, 403);
        QVERIFY(told("transferAsked").isEmpty());
        // One socket asks for a path other than the events route, and the other carries a foreign
        // origin; both have to end up unconnected.
        QWebSocket stray;
        stray.open(QUrl(QString("ws://127.0.0.1:%1/elsewhere").arg(apiPort_)));
        QWebSocket foreign("http://shop.example.com");
        foreign.open(QUrl(QString("ws://127.0.0.1:%1/api/events").arg(apiPort_)));
        QTRY_VERIFY_WITH_TIMEOUT(stray.state() == QAbstractSocket::UnconnectedState &&
                                     foreign.state() == QAbstractSocket::UnconnectedState,
                                 5000);
        QVERIFY(allConnected(10));
    }

    void killedDuringTenBackupsTheVaultStaysCleanAndEveryMachineComesBack() {
        // Back to machines 1 to 10, all at 115200: m0011 leaves, m0010 returns and m0009 is
        // restarted again.
        writeConfig({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        ::kill(pid_t(fleet_.processId()), SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(allConnected(10), 12000);
        // Ten backups at once, eight of them new versions; killed once the
        // first are in and the others on their way.
        told_.clear();
        for (int n = 1; n <= 10; ++n)
            QCOMPARE(http("POST", "/api/machines/" + machineName(n) + "/backup").status, 202);
        // At least one backup and fewer than ten have been stored, so SIGKILL arrives while others
        // are still under way. SIGKILL gives the service no chance to finish or tidy up.
        QTRY_VERIFY_WITH_TIMEOUT(!told("stored").isEmpty(), 15000);
        QVERIFY(told("stored").size() < 10);
        ::kill(pid_t(fleet_.processId()), SIGKILL);
        QVERIFY(fleet_.waitForFinished(5000));

        QProcess fsck;
        // The vault is a Git repository. fsck with --strict checks its objects and refs, and
        // --no-dangling keeps unreferenced objects out of the report. A nonzero exit fails the
        // test with fsck's error output.
        fsck.start("git", {"-C", path("vault"), "fsck", "--strict", "--no-dangling"});
        QVERIFY(fsck.waitForFinished(30000));
        QVERIFY2(fsck.exitCode() == 0, fsck.readAllStandardError().constData());

        QElapsedTimer restart;
        restart.start();
        // The clock starts before startFleet, so the 10 s covers starting the service and all ten
        // machines reconnecting.
        startFleet();
        QTRY_VERIFY_WITH_TIMEOUT(allConnected(10), 10000);
        QVERIFY2(restart.elapsed() <= 10000, qPrintable(QString::number(restart.elapsed())));
        qInfo("every machine connected again %lld ms after the restart", restart.elapsed());
    }
};

QTEST_GUILESS_MAIN(QtFleetTest)
#include "QtFleet_test.moc"
