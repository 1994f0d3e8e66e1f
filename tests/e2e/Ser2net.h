#pragma once

// ser2net, a serial device server, for the end-to-end tests: one device on
// 127.0.0.1 only, in the foreground, from a configuration of its own.

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace zorva::e2e {

// A port number free on the loopback interface just now.
inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The two kinds of port ser2net offers, as a test's data rows: a bool column
// "rfc2217", true for telnet with RFC 2217 and false for raw TCP.
inline void addServerKinds() {
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("telnet(rfc2217)") << true;
    QTest::newRow("raw tcp") << false;
}

// ser2net serving one device on 127.0.0.1, in the foreground, from a
// configuration of its own in the run's folder.
struct Ser2net {
    QString config;
    quint16 port = freePort();
    std::unique_ptr<QProcess> proc;

    Ser2net(const QString& dir, const QString& device, bool rfc2217)
        : config(dir + "/ser2net.yaml") {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("connection: &machine\n"
                                  "  accepter: %1tcp,127.0.0.1,%2\n"
                                  "  connector: serialdev,%3,2400n81,local\n"
                                  "  options:\n"
                                  "    kickolduser: true\n")
                       .arg(rfc2217 ? "telnet(rfc2217)," : "")
                       .arg(port)
                       .arg(device)
                       .toUtf8());
        file.close();
        start();
    }
    ~Ser2net() { stop(); }
    QString address(bool rfc2217) const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(rfc2217 ? "rfc2217" : "tcp").arg(port);
    }
    void start() {
        proc = std::make_unique<QProcess>();
        proc->setProgram("ser2net");
        // -n: stay in the foreground; -u: no lock files; -P: its pid file here.
        proc->setArguments({"-n", "-u", "-P", config + ".pid", "-c", config});
        proc->setStandardOutputFile(QProcess::nullDevice());
        proc->setStandardErrorFile(QProcess::nullDevice());
        proc->start();
        QVERIFY(proc->waitForStarted());
        // Listening once a connection is taken.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                const bool up = probe.waitForConnected(200);
                probe.abort();
                return up;
            },
            5000));
    }
    void stop() {
        if (!proc) return;
        proc->terminate();
        if (!proc->waitForFinished(3000)) proc->kill();
        proc.reset();
    }
};

} // namespace zorva::e2e
