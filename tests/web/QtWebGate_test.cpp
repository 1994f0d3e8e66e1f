// The gate before the API on Qt's HTTP server, over loopback connections:
// logins and their cookies, CSRF tokens, roles, origins, tokens, bad names,
// the page, throttling, users changed on disk, and the events' WebSocket.
// The API behind it here answers who it was told asks.

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>
#include <QtTest>

#include "access/Secrets.h"
#include "support/Harness.h"
#include "web/QtWebGate.h"

using namespace zorva::access;

namespace {

// An API that answers {"user": who} for whatever the gate lets through.
class Server : public QAbstractHttpServer {
  public:
    // Each time the signal fires, every pending WebSocket connection is drained. Only the sockets
    // the gate admits are kept; a refused one is destroyed with its unique_ptr at the end of its
    // loop pass.
    explicit Server(QtWebGate& gate) : gate_(gate) {
        connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
            while (auto s = nextPendingWebSocketConnection())
                if (gate_.admitWebSocket(*s)) sockets.push_back(std::move(s));
        });
    }
    // The sockets the gate admitted; the WebSocket test counts them to see that refused
    // connections are not kept.
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    // Counts the requests that reached the API. The table test compares it before and after each
    // request, so a refused request is caught even if it somehow got answered.
    int passed = 0;

  protected:
    // When admit returns no user, the gate has already answered through `answer` itself, as the
    // login, logout, page and refusal cases below show; only an admitted user gets the {"user":
    // ...} reply here.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // The QPointer makes `answer` write nothing if the connection is gone by the time the gate
        // answers.
        const QPointer<QTcpSocket> connection(socket);
        const auto answer = [this, &request, connection](QHttpServerResponse&& r) {
            if (connection) r.write(makeResponder(request, connection));
        };
        // For an upgrade no JSON is written: the return value alone says whether the handshake was
        // admitted.
        const bool upgrade = QtWebGate::isWebSocket(request);
        const auto user = gate_.admit(request, answer);
        if (upgrade) return user.has_value();
        if (user) {
            ++passed;
            answer(QHttpServerResponse(QJsonObject{{"user", QString::fromStdString(*user)}}));
        }
        // Every plain request is reported as handled, so the empty missingHandler is never reached
        // for them.
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

  private:
    QtWebGate& gate_;
};

// What ask gathers from one reply: header names in lower case, and an empty json when the body
// isn't a JSON object.
struct Reply {
    int status = 0;
    QJsonObject json;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers;
};

} // namespace

// The gate and server are rebuilt before each test, while the users file in `dir` lives on across
// tests. `now` is the clock handed to the gate, so tests move time forward without waiting.
class QtWebGateTest : public QObject {
    Q_OBJECT

    zorva::test::TempDir dir;
    std::int64_t now = 0; // the gate's clock, ms
    std::unique_ptr<Access> access;
    std::unique_ptr<QtWebGate> gate;
    std::unique_ptr<Server> server;
    quint16 port = 0;
    QNetworkAccessManager net;

    // The server goes first because it holds a reference to the gate. The three users, each with
    // password "pw-NAME-1" as login() expects, are written only when the file is empty, so the
    // file keeps what earlier tests changed in it.
    void start(bool withUsers) {
        server.reset();
        gate.reset();
        Access::Options o;
        o.cost = LeastCost;
        const UsersFile file(dir / "users");
        if (withUsers && file.read().empty()) {
            file.change([](Users& u) {
                for (const auto& [name, role] :
                     std::vector<std::pair<std::string, Role>>{{"vera", Role::Viewer},
                                                               {"oscar", Role::Operator},
                                                               {"erik", Role::Engineer}})
                    u.add({name, role, hashPassword("pw-" + name + "-1", LeastCost), ""});
            });
        }
        // Without users, Access gets an empty Users and the gate gets no file path;
        // withoutUsersOnlyLoopbackNamesAreAnswered relies on this.
        access = std::make_unique<Access>(withUsers ? file.read() : Users{}, o);
        gate = std::make_unique<QtWebGate>(
            *access,
            QtWebGate::Settings{false, false,
                                withUsers ? std::optional(file.path()) : std::nullopt},
            [this] { return now; });
        server = std::make_unique<Server>(*gate);
        // Port 0 lets the system pick a free port; listen returns 0 when it fails, which the
        // QVERIFY catches.
        port = server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
    }

    QUrl url(const QString& path) {
        return QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(path));
    }

    Reply ask(const QByteArray& method, const QString& path, const QByteArray& body = {},
              const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        // Cookies are handled by hand so that net's cookie jar neither sends nor keeps any; each
        // test passes its own Cookie header.
        QNetworkRequest request(url(path));
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        for (const auto& [k, v] : headers)
            request.setRawHeader(k, v);
        // JSON is assumed unless the caller names a Content-Type, as the form-encoded login does.
        if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
            request.setRawHeader("Content-Type", "application/json");
        QNetworkReply* reply = net.sendCustomRequest(request, method, body);
        QSignalSpy done(reply, &QNetworkReply::finished);
        // isFinished is checked first, because a reply that has already finished won't emit
        // finished again and the wait would run out its 10 s.
        if (!reply->isFinished()) done.wait(10000);
        Reply r;
        // The status is 0 when no HTTP reply came back.
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        r.json = QJsonDocument::fromJson(r.body).object();
        for (const auto& [k, v] : reply->rawHeaderPairs())
            r.headers[k.toLower()] = v;
        reply->deleteLater();
        return r;
    }

    // Logs in; the cookie header and the CSRF token.
    QPair<QByteArray, QByteArray> login(const QByteArray& user) {
        // The body uses the password start() gave each user.
        const Reply r = ask("POST", "/api/login",
                            R"({"user":")" + user + R"(","password":"pw-)" + user + R"(-1"})");
        const QByteArray set = r.headers.value("set-cookie");
        // The cookie is the Set-Cookie value up to its first ';', "zorva_session=<id>", ready to
        // send back as a Cookie header.
        return {set.left(set.indexOf(';')), r.json.value("csrf").toString().toUtf8()};
    }

  private slots:
    void init() {
        now += 3600 * 1000; // each test after the last one's throttling is forgotten
        start(true);
    }

    // A wrong password gets 401 and no cookie, a missing password 400 and a form body 415; only
    // the right JSON login gets 200.
    void aLoginGivesAStrictHttpOnlyCookieAndACsrfToken() {
        Reply wrong = ask("POST", "/api/login", R"({"user":"oscar","password":"nope"})");
        QCOMPARE(wrong.status, 401);
        QVERIFY(!wrong.headers.contains("set-cookie"));
        QCOMPARE(ask("POST", "/api/login", R"({"user":"oscar"})").status, 400);
        QCOMPARE(ask("POST", "/api/login", R"(user=oscar&password=pw-oscar-1)",
                     {{"Content-Type", "application/x-www-form-urlencoded"}})
                     .status,
                 415);

        Reply r = ask("POST", "/api/login", R"({"user":"oscar","password":"pw-oscar-1"})");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json.value("user").toString(), QString("oscar"));
        QCOMPARE(r.json.value("role").toString(), QString("operator"));
        QCOMPARE(r.json.value("csrf").toString().size(), 43);
        const QByteArray cookie = r.headers.value("set-cookie");
        QVERIFY2(QRegularExpression("^zorva_session=[A-Za-z0-9_-]{43}; Path=/; HttpOnly; "
                                    "SameSite=Strict; Max-Age=86400$")
                     .match(QString(cookie))
                     .hasMatch(),
                 cookie.constData());
        QVERIFY(r.headers.value("content-security-policy").contains("default-src 'self'"));
        // "zorva_session=" is 14 characters, so mid(14, 43) is exactly the session id, which must
        // not appear in the body.
        QVERIFY2(!r.body.contains(cookie.mid(14, 43)), "the session id goes only in the cookie");
    }

    void requestsPassOnlyWithSessionCsrfRoleAndOrigin_data() {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("csrf"); // 0 none, 1 its own, 2 a wrong one
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<int>("status");
        const QByteArray own = "http://127.0.0.1"; // the port is added
        QTest::newRow("no session") << QByteArray() << QByteArray("GET") << "/api/machines"
                                    << QByteArray() << 0 << QByteArray() << 401;
        QTest::newRow("viewer reads") << QByteArray("vera") << QByteArray("GET") << "/api/machines"
                                      << QByteArray() << 0 << QByteArray() << 200;
        QTest::newRow("operator backs up")
            << QByteArray("oscar") << QByteArray("POST") << "/api/machines/m1/backup"
            << QByteArray("{}") << 1 << own << 200;
        QTest::newRow("without CSRF")
            << QByteArray("oscar") << QByteArray("POST") << "/api/machines/m1/backup"
            << QByteArray("{}") << 0 << own << 403;
        QTest::newRow("wrong CSRF")
            << QByteArray("oscar") << QByteArray("POST") << "/api/machines/m1/backup"
            << QByteArray("{}") << 2 << own << 403;
        QTest::newRow("from another site")
            << QByteArray("oscar") << QByteArray("POST") << "/api/machines/m1/backup"
            << QByteArray("{}") << 1 << QByteArray("http://evil.example") << 403;
        QTest::newRow("operator releases")
            << QByteArray("oscar") << QByteArray("POST") << "/api/machines/m1/release"
            << QByteArray(R"({"revision":"head","reason":"x"})") << 1 << own << 403;
        QTest::newRow("engineer releases")
            << QByteArray("erik") << QByteArray("POST") << "/api/machines/m1/release"
            << QByteArray(R"({"revision":"head","reason":"x"})") << 1 << own << 200;
        QTest::newRow("viewer sends")
            << QByteArray("vera") << QByteArray("POST") << "/api/machines/m1/send"
            << QByteArray("{}") << 1 << own << 403;
        QTest::newRow("operator sends the release")
            << QByteArray("oscar") << QByteArray("POST") << "/api/machines/m1/send"
            << QByteArray(R"({"revision":"released"})") << 1 << own << 200;
        QTest::newRow("operator sends another")
            << QByteArray("oscar") << QByteArray("POST") << "/api/machines/m1/send"
            << QByteArray(R"({"revision":"head~1"})") << 1 << own << 403;
        QTest::newRow("engineer sends another")
            << QByteArray("erik") << QByteArray("POST") << "/api/machines/m1/send"
            << QByteArray(R"({"revision":"head~1"})") << 1 << own << 200;
        QTest::newRow("operator lists users")
            << QByteArray("oscar") << QByteArray("GET") << "/api/users" << QByteArray() << 0
            << QByteArray() << 403;
        // An encoded slash, a NUL byte, a 65-character machine name and a revision with "../" are
        // each refused with 400.
        QTest::newRow("a name with ../")
            << QByteArray("vera") << QByteArray("GET") << "/api/machines/..%2Fetc/versions"
            << QByteArray() << 0 << QByteArray() << 400;
        QTest::newRow("a name with NUL")
            << QByteArray("vera") << QByteArray("GET") << "/api/machines/m%00/versions"
            << QByteArray() << 0 << QByteArray() << 400;
        QTest::newRow("an over-long name")
            << QByteArray("vera") << QByteArray("GET") << "/api/machines/" + QString(65, 'm')
            << QByteArray() << 0 << QByteArray() << 400;
        QTest::newRow("a bad revision") << QByteArray("vera") << QByteArray("GET")
                                        << "/api/machines/m1/versions/..%2F..%2Fconfig"
                                        << QByteArray() << 0 << QByteArray() << 400;
    }

    // One row per case: an optional login, then one request built from the row's CSRF choice and
    // origin.
    void requestsPassOnlyWithSessionCsrfRoleAndOrigin() {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, csrf);
        QFETCH(QByteArray, origin);
        QFETCH(int, status);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!user.isEmpty()) {
            const auto [cookie, token] = login(user);
            headers.append({"Cookie", cookie});
            // The wrong token keeps the real one's length: its first 42 characters followed by
            // "x".
            if (csrf) headers.append({"X-CSRF-Token", csrf == 1 ? token : token.left(42) + "x"});
        }
        // The own origin gets this run's port, so it is exactly the origin of the page the server
        // serves; the other site's origin is sent as given.
        if (!origin.isEmpty())
            headers.append({"Origin", origin.startsWith("http://127")
                                          ? origin + ":" + QByteArray::number(port)
                                          : origin});
        const int passedBefore = server->passed;
        const Reply r = ask(method, path, body, headers);
        QCOMPARE(r.status, status);
        // The count grows only for a 200, so a refused request must never reach the API.
        QCOMPARE(server->passed, passedBefore + (status == 200 ? 1 : 0));
        if (status == 200)
            QCOMPARE(r.json.value("user").toString(), QString(user));
        else
            QVERIFY2(!r.json.value("error").toString().isEmpty(), r.body.constData());
    }

    // /api/session repeats the login's user and CSRF token; logout needs the token, clears the
    // cookie with Max-Age=0, and the old cookie then gets 401.
    void theSessionAndLogout() {
        const auto [cookie, csrf] = login("erik");
        Reply who = ask("GET", "/api/session", {}, {{"Cookie", cookie}});
        QCOMPARE(who.json.value("user").toString(), QString("erik"));
        QCOMPARE(who.json.value("csrf").toString().toUtf8(), csrf);
        QCOMPARE(ask("POST", "/api/logout", "{}", {{"Cookie", cookie}}).status, 403); // no CSRF
        Reply out = ask("POST", "/api/logout", "{}", {{"Cookie", cookie}, {"X-CSRF-Token", csrf}});
        QCOMPARE(out.status, 200);
        QVERIFY(out.headers.value("set-cookie").startsWith("zorva_session=; Path=/; HttpOnly"));
        QVERIFY(out.headers.value("set-cookie").contains("Max-Age=0"));
        QCOMPARE(ask("GET", "/api/machines", {}, {{"Cookie", cookie}}).status, 401);
    }

    // A bearer token is stored as a digest in the users file; it passes a POST without CSRF but
    // keeps the user's role.
    void anApiTokenNeedsNoCsrf() {
        const std::string token = randomToken();
        UsersFile(dir / "users").change([&](Users& u) {
            u.setTokenDigest("oscar", digest(token));
        });
        // The 1000 ms step is the same one the on-disk user tests use.
        now += 1000; // the gate looks at the file again
        const QByteArray bearer = "Bearer " + QByteArray::fromStdString(token);
        const Reply r = ask("POST", "/api/machines/m1/backup", "{}", {{"Authorization", bearer}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json.value("user").toString(), QString("oscar"));
        QCOMPARE(ask("POST", "/api/machines/m1/release", "{}", {{"Authorization", bearer}}).status,
                 403);
        // Another token: its first character changed, never to itself.
        QByteArray other = bearer;
        // Index 7 is the token's first character, right after the seven characters of "Bearer ".
        other[7] = other[7] == 'x' ? 'y' : 'x';
        QCOMPARE(ask("GET", "/api/machines", {}, {{"Authorization", other}}).status, 401);
    }

    // The same session sees a role change, and then the user's removal, once the clock has moved
    // on.
    void usersChangedOnDiskTakeEffectWithoutARestart() {
        const auto [cookie, csrf] = login("oscar");
        const QList<QPair<QByteArray, QByteArray>> h{{"Cookie", cookie}, {"X-CSRF-Token", csrf}};
        QCOMPARE(ask("POST", "/api/machines/m1/release", "{}", h).status, 403);
        UsersFile(dir / "users").change([](Users& u) { u.setRole("oscar", Role::Engineer); });
        now += 1000;
        QCOMPARE(ask("POST", "/api/machines/m1/release", "{}", h).status, 200);
        UsersFile(dir / "users").change([](Users& u) { u.remove("oscar"); });
        now += 1000;
        // A removed user's session no longer passes, though the cookie itself is unchanged.
        QCOMPARE(ask("GET", "/api/machines", {}, h).status, 401);
    }

    // Six failed logins hold back even the right password, with 429 and Retry-After 1; after one
    // second on the clock it passes. The hour added in init keeps earlier tests' failures out of
    // this count.
    void failedLoginsAreSlowedDown() {
        for (int i = 0; i < 6; ++i)
            QCOMPARE(ask("POST", "/api/login", R"({"user":"vera","password":"nope"})").status, 401);
        const Reply held = ask("POST", "/api/login", R"({"user":"vera","password":"pw-vera-1"})");
        QCOMPARE(held.status, 429);
        QCOMPARE(held.headers.value("retry-after"), QByteArray("1"));
        now += 1000;
        QCOMPARE(ask("POST", "/api/login", R"({"user":"vera","password":"pw-vera-1"})").status,
                 200);
    }

    // The page and its scripts need no session; an unknown file gets 404 and a POST to the page
    // 405.
    void thePageIsForEveryone() {
        const Reply page = ask("GET", "/");
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<main id=\"view\""));
        QVERIFY(page.headers.value("content-security-policy").contains("frame-ancestors 'none'"));
        QCOMPARE(page.headers.value("x-content-type-options"), QByteArray("nosniff"));
        QCOMPARE(ask("GET", "/app.js").status, 200);
        QCOMPARE(ask("GET", "/nothing.js").status, 404);
        QCOMPARE(ask("POST", "/index.html", "{}").status, 405);
    }

    // Without users every request passes as an empty user, the session says it is open, another
    // Host is refused, and login answers 409.
    void withoutUsersOnlyLoopbackNamesAreAnswered() {
        start(false);
        Reply r = ask("GET", "/api/machines");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json.value("user").toString(), QString());
        QCOMPARE(ask("GET", "/api/session").json.value("open").toBool(), true);
        // The Host header is overridden while the connection still goes to loopback.
        QCOMPARE(ask("GET", "/api/machines", {}, {{"Host", "evil.example:8174"}}).status, 403);
        QCOMPARE(ask("POST", "/api/login", R"({"user":"a","password":"b"})").status, 409);
    }

    void theEventsWebSocketNeedsASessionFromThisSite() {
        const auto [cookie, csrf] = login("vera");
        const auto open = [this](const QByteArray& cookieHeader,
                                 const QString& origin) -> std::unique_ptr<QWebSocket> {
            // The QWebSocket constructor's argument is the origin sent in the handshake.
            auto socket = std::make_unique<QWebSocket>(origin);
            QNetworkRequest request(QUrl(QString("ws://127.0.0.1:%1/api/events").arg(port)));
            if (!cookieHeader.isEmpty()) request.setRawHeader("Cookie", cookieHeader);
            socket->open(request);
            QElapsedTimer wait;
            wait.start();
            // Waits until the socket is connected or closed again, for at most 5 s.
            while (socket->state() != QAbstractSocket::ConnectedState &&
                   socket->state() != QAbstractSocket::UnconnectedState && wait.elapsed() < 5000)
                QTest::qWait(10);
            // A refused one is closed by the server right after the handshake.
            QTest::qWait(200);
            return socket;
        };
        const QString here = QString("http://127.0.0.1:%1").arg(port);
        auto kept = open(cookie, here);
        QCOMPARE(kept->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(server->sockets.size(), std::size_t(1));
        // Both temporary sockets are destroyed at the end of their statements; the server must
        // still hold only the one admitted socket.
        QVERIFY(open({}, here)->state() != QAbstractSocket::ConnectedState);
        QVERIFY(open(cookie, "http://evil.example")->state() != QAbstractSocket::ConnectedState);
        QCOMPARE(server->sockets.size(), std::size_t(1));
        // A logout closes it.
        QCOMPARE(
            ask("POST", "/api/logout", "{}", {{"Cookie", cookie}, {"X-CSRF-Token", csrf}}).status,
            200);
        // The logout must close the kept socket from the server's side.
        QTRY_COMPARE_WITH_TIMEOUT(kept->state(), QAbstractSocket::UnconnectedState, 5000);
    }
};

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(QtWebGateTest)
#include "QtWebGate_test.moc"
