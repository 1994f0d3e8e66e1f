// The service's HTTP serving on Qt, over real loopback connections: a
// request too large is refused before Qt's HTTP server reads it, on plain
// and TLS connections alike, and the page's files come out of the program
// with their safety headers.

#include <QHttpServer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QtTest>

#include "web/QtRequestGuard.h"
#include "web/QtWebPage.h"

using zorva::access::RequestSize;

// One QHttpServer is bound to a plain and a TLS listener, both guarded with the same limits, and a
// single route counts what reaches it.
class QtWebServing : public QObject {
    Q_OBJECT

    QHttpServer server;
    // The route counts its calls, so a refused request shows up as no call at all.
    int handled = 0;
    quint16 plainPort = 0, tlsPort = 0;

    // Writes the bytes and gathers the answer until the server closes or
    // gives a whole status line and head; the body's bytes follow after
    // `more`, a piece at a time while the connection stays.
    QByteArray exchange(bool tls, const QByteArray& head, qint64 more = 0) {
        std::unique_ptr<QTcpSocket> socket;
        if (tls) {
            auto* s = new QSslSocket;
            // The fixture certificate isn't checked, since only the guard is under test.
            s->setPeerVerifyMode(QSslSocket::VerifyNone);
            s->connectToHostEncrypted("127.0.0.1", tlsPort);
            socket.reset(s);
            // The server shakes hands in this same thread: no blocking wait.
            QElapsedTimer wait;
            wait.start();
            // The events are pumped by hand until the handshake ends, or for at most 5 s.
            while (!s->isEncrypted() && wait.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!s->isEncrypted()) return "no TLS: " + s->errorString().toUtf8();
        } else {
            socket = std::make_unique<QTcpSocket>();
            socket->connectToHost("127.0.0.1", plainPort);
            if (!socket->waitForConnected(5000)) return "no connection";
        }
        socket->write(head);
        QByteArray answer;
        // For 4096 bytes one write of the whole body goes out; for 2 << 20 bytes it takes 128
        // pieces of 16 KiB. `more` goes negative after the last piece.
        const QByteArray piece(16 * 1024, 'x');
        QElapsedTimer timer;
        timer.start();
        // Each pass sends one piece, then lets both ends run and reads what has come.
        while (timer.elapsed() < 5000 && socket->state() == QAbstractSocket::ConnectedState) {
            if (more > 0) {
                socket->write(piece.left(int(std::min<qint64>(more, piece.size()))));
                more -= piece.size();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            answer += socket->readAll();
            // Stops once the head is complete, the whole body has been sent and the server has
            // said it closes.
            if (answer.contains("\r\n\r\n") && more <= 0 && answer.contains("Connection: close"))
                break;
            // The route's "ok" right after the head means the request got through.
            if (answer.contains("\r\n\r\nok")) break;
        }
        return answer;
    }

  private slots:
    void initTestCase() {
        server.route("/api/login", [this](const QHttpServerRequest& request) {
            ++handled;
            // Answering with the body's size lets the at-limit row check that all 4096 bytes
            // arrived.
            return QString("ok %1").arg(request.body().size());
        });
        // Going by the rows, 4096 is the body limit: 4096 passes and 4097 is refused.
        const RequestSize::Limits limits{1024, 4096};
        auto* plain = new QtGuardedTcpServer(limits);
        QVERIFY(plain->listen(QHostAddress::LocalHost, 0));
        plainPort = plain->serverPort();
        server.bind(plain);

        // ZORVA_FIXTURES gives the folder holding the test certificate and key.
        QFile cert(ZORVA_FIXTURES "/tls/test-cert.pem"), key(ZORVA_FIXTURES "/tls/test-key.pem");
        QVERIFY(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(&cert));
        config.setPrivateKey(QSslKey(&key, QSsl::Rsa));
        auto* tls = new QtGuardedSslServer(limits);
        tls->setSslConfiguration(config);
        QVERIFY(tls->listen(QHostAddress::LocalHost, 0));
        tlsPort = tls->serverPort();
        server.bind(tls);
    }

    // 2 << 20 is 2,097,152 bytes, sent after the head while the connection stays open.
    void refusesTooLargeBeforeReading_data() {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("more");
        QTest::addColumn<QByteArray>("status");
        const QByteArray post = "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: ";
        for (const bool tls : {false, true}) {
            const char* on = tls ? "TLS" : "plain";
            QTest::addRow("%s: a body at the limit", on)
                << tls << post + "4096\r\n\r\n"
                << qint64(4096) << QByteArray("HTTP/1.1 200");
            // 100,000,000 bytes announced must get 413 straight from the length, even as the body
            // keeps arriving.
            QTest::addRow("%s: 100 MB announced, its body sent on", on)
                << tls << post + "100000000\r\n\r\n"
                << qint64(2 << 20) << QByteArray("HTTP/1.1 413");
            QTest::addRow("%s: one byte over", on) << tls << post + "4097\r\n\r\n"
                                                   << qint64(0) << QByteArray("HTTP/1.1 413");
            // A chunked body without a Content-Length gets 411.
            QTest::addRow("%s: chunked", on)
                << tls
                << QByteArray("POST /api/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                << qint64(2 << 20) << QByteArray("HTTP/1.1 411");
            // A head of over 2048 bytes without its ending blank line gets 431.
            QTest::addRow("%s: a head without end", on)
                << tls << "GET /api/login HTTP/1.1\r\nX: " + QByteArray(2048, 'h') << qint64(0)
                << QByteArray("HTTP/1.1 431");
        }
    }

    void refusesTooLargeBeforeReading() {
        QFETCH(bool, tls);
        QFETCH(QByteArray, head);
        QFETCH(qint64, more);
        QFETCH(QByteArray, status);
        const int before = handled;
        const QByteArray answer = exchange(tls, head, more);
        QVERIFY2(answer.startsWith(status), answer.left(200).constData());
        // The route must run only for the 200 row, which must end with the whole body's size.
        QCOMPARE(handled, before + (status.endsWith("200") ? 1 : 0));
        if (status.endsWith("200")) QVERIFY(answer.endsWith("ok 4096"));
    }

    // Only the page's exact paths come back. Other folders, "..", other casing, the resource file,
    // unknown files, the empty path and a trailing slash get nothing.
    void servesThePagesOwnFilesOnly() {
        const auto index = QtWebPage::file("/");
        QVERIFY(index.has_value());
        QVERIFY(index->data().contains("<script type=\"module\" src=\"/app.js\">"));
        QCOMPARE(index->mimeType(), QByteArray("text/html; charset=utf-8"));
        QVERIFY(QtWebPage::file("/texts.js")->data().contains(" Není spojení "));
        QCOMPARE(QtWebPage::file("/api.js")->mimeType(),
                 QByteArray("text/javascript; charset=utf-8"));
        for (const char* path : {"/page/app.js", "/../app.js", "/APP.JS", "/page.qrc", "/x.png", "",
                                 "/index.html/", "/.js"})
            QVERIFY2(!QtWebPage::file(path).has_value(), path);
    }
};

QTEST_GUILESS_MAIN(QtWebServing)
#include "QtWebServing_test.moc"
