/*
 * Decides, for each HTTP request and WebSocket handshake, whether it is answered here or goes on
 * to its handler. admit routes the request, serves the page's files and allows only loopback names
 * when there are no users and no network setting. It refuses cross-site state changes and
 * WebSockets, checks credentials through Access, and answers login, logout, session and users
 * itself. It returns the caller's name only for a request that should go on. Logins are queued in
 * Access, their password hashes are checked on a thread pool, and each result comes back to the
 * gate's thread. Admitted WebSockets are kept with their session and token, and are checked every
 * minute and closed once their credentials no longer hold.
 */
#include "web/QtWebGate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>

#include "access/Requests.h"
#include "common/Error.h"
#include "web/QtWebPage.h"

using namespace zorva::access;

namespace {

using Status = QHttpServerResponse::StatusCode;

// Every JSON answer, refusals included, carries the page's safety headers.
QHttpServerResponse json(int status, const QJsonObject& body) {
    QHttpServerResponse r("application/json", QJsonDocument(body).toJson(QJsonDocument::Compact),
                          static_cast<Status>(status));
    QtWebPage::addSafetyHeaders(r);
    return r;
}

// Retry-After is in whole seconds rounded up, so 1500 ms gives 2 and 1 ms gives 1. Zero or less
// adds no header.
QHttpServerResponse refusal(int status, const std::string& why, std::int64_t retryAfterMs = 0) {
    QHttpServerResponse r = json(status, {{"error", QString::fromStdString(why)}});
    if (retryAfterMs > 0)
        r.setHeader("Retry-After", QByteArray::number((retryAfterMs + 999) / 1000));
    return r;
}

// A JSON object's text field; "" when the body is none or the field no text.
QString field(const QByteArray& body, const char* name) {
    // Text that is not JSON parses to a null document whose object is empty, so a malformed body
    // also yields an empty string.
    const QJsonValue v = QJsonDocument::fromJson(body).object().value(QLatin1String(name));
    return v.isString() ? v.toString() : QString();
}

// "open" is false here because a caller was named. /api/session reports true only for a service
// without users.
QJsonObject whoJson(const Caller& c) {
    return {{"user", QString::fromStdString(c.user)},
            {"role", QString::fromStdString(std::string(roleName(c.role)))},
            {"csrf", QString::fromStdString(c.csrf)},
            {"open", false}};
}

} // namespace

// The headers that carry credentials and where a request comes from.
struct QtWebGate::Headers {
    // address is the peer's address, which queueLogin uses along with the user name.
    std::string cookie, csrf, authorization, origin, host, address;
    Credentials credentials() const {
        return {cookieValue(cookie, CookieName), csrf, bearerToken(authorization)};
    }
};

// The users file's stamp is taken at start, so the first refresh reloads the users only if the
// file has changed since. The hash pool runs at most as many threads as Access's default number of
// checks.
QtWebGate::QtWebGate(Access& access, Settings settings, std::function<std::int64_t()> nowMs,
                     QObject* parent)
    : QObject(parent), access_(access), settings_(std::move(settings)), now_(std::move(nowMs)) {
    access_.setNetwork(settings_.network);
    if (settings_.usersFile) stamp_ = UsersFile(*settings_.usersFile).stamp();
    checks_.setMaxThreadCount(Access::Options{}.mostChecks);
    connect(&recheck_, &QTimer::timeout, this, &QtWebGate::recheckWebSockets);
}

// The file is looked at no more than once per 1000 ms of the injected clock. The stamp is stored
// before the file is read, so a file that fails to load is not tried again until it changes, and
// the old users stay in place.
void QtWebGate::refreshUsers() {
    if (!settings_.usersFile) return;
    const std::int64_t now = now_();
    if (now - lastRefresh_ < 1000) return;
    lastRefresh_ = now;
    const UsersFile file(*settings_.usersFile);
    const std::string stamp = file.stamp();
    if (stamp == stamp_) return;
    stamp_ = stamp;
    try {
        access_.setUsers(file.read());
    } catch (const zorva::Error& e) {
        qWarning("zorva-fleet: the users stay as they were: %s", e.description().c_str());
    }
}

// cookie("", 0) gives an empty value that expires at once, which is how logout clears the session.
// Secure is added only under TLS.
QByteArray QtWebGate::cookie(const std::string& value, std::int64_t maxAgeSeconds) const {
    return QByteArray(CookieName) + '=' + QByteArray::fromStdString(value) +
           "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + QByteArray::number(maxAgeSeconds) +
           (settings_.tls ? "; Secure" : "");
}

std::optional<std::string> QtWebGate::admit(const QHttpServerRequest& request,
                                            const Answer& answer) {
    refreshUsers();
    const Headers h{request.value("Cookie").toStdString(),
                    request.value("X-CSRF-Token").toStdString(),
                    request.value("Authorization").toStdString(),
                    request.value("Origin").toStdString(),
                    request.value("Host").toStdString(),
                    request.remoteAddress().toString().toStdString()};
    const std::string method = methodName(request.method());
    const QUrl url = request.url();
    // The target is rebuilt from the encoded path and query, so route sees the request as it was
    // sent.
    std::string target = url.path(QUrl::FullyEncoded).toStdString();
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toStdString();

    const Routed r = route(method, target);
    if (r.status != 200) {
        answer(refusal(r.status, r.error));
        return std::nullopt;
    }
    // Without users, only this computer's own names: a web site whose name
    // resolves to 127.0.0.1 cannot make a browser act here.
    if (access_.open() && !settings_.network && !loopbackHost(h.host)) {
        answer(refusal(403, "without users the service answers only at 127.0.0.1, [::1] or "
                            "localhost"));
        return std::nullopt;
    }
    // A matched path without an API route is one of the page's files, which can only be read.
    if (!r.route) {
        if (method != "GET" && method != "HEAD") {
            answer(refusal(405, "the page's files are only read"));
        } else if (auto page = QtWebPage::file(QString::fromStdString(r.path))) {
            answer(std::move(*page));
        } else {
            answer(refusal(404, "no such page"));
        }
        return std::nullopt;
    }
    const std::string_view pattern = r.route->pattern;
    // A browser sends its cookie along to another site's form or WebSocket,
    // and says where it comes from.
    if ((r.route->changesState() || isWebSocket(request)) &&
        crossOrigin(h.origin, h.host, settings_.tls)) {
        answer(refusal(403, "a request from another site"));
        return std::nullopt;
    }
    if (pattern == "/api/login") {
        login(request, h, answer);
        return std::nullopt;
    }

    Permission permission = r.route->permission;
    // A send's permission depends on the revision in its body; a missing or non-text field gives
    // the empty string.
    if (pattern.ends_with("/send"))
        permission = sendPermission(field(request.body(), "revision").toStdString());
    const Verdict v = access_.check(h.credentials(), permission, r.route->changesState(), now_());
    if (v.status != 200) {
        answer(refusal(v.status, v.error, v.retryAfterMs));
        return std::nullopt;
    }
    // The empty-session test keeps a token-only logout from closing every kept WebSocket that has
    // no session.
    if (pattern == "/api/logout") {
        const std::string session(h.credentials().session);
        access_.logout(session);
        for (Kept& k : sockets_)
            if (k.socket && !session.empty() && k.session == session) k.socket->close();
        QHttpServerResponse done = json(200, {{"user", QString()}});
        done.setHeader("Set-Cookie", cookie("", 0));
        answer(std::move(done));
        return std::nullopt;
    }
    // With no caller, which happens when the service has no users, the session is reported as an
    // open admin.
    if (pattern == "/api/session") {
        answer(json(200, v.caller ? whoJson(*v.caller)
                                  : QJsonObject{{"user", ""}, {"role", "admin"}, {"open", true}}));
        return std::nullopt;
    }
    if (pattern == "/api/users") {
        QJsonArray users;
        for (const User& u : access_.users().all())
            users.append(
                QJsonObject{{"user", QString::fromStdString(u.name)},
                            {"role", QString::fromStdString(std::string(roleName(u.role)))},
                            {"token", !u.tokenDigest.empty()}});
        answer(json(200, {{"users", users}}));
        return std::nullopt;
    }
    // An empty name means the request is allowed without a user.
    return v.caller ? v.caller->user : std::string();
}

// A login never answers at once. Malformed input is refused here, and otherwise the answer is kept
// under Access's ticket until checkNext finishes it.
void QtWebGate::login(const QHttpServerRequest& request, const Headers& h, const Answer& answer) {
    if (!request.value("Content-Type").startsWith("application/json")) {
        answer(refusal(415, "a login is a JSON object: {\"user\": NAME, \"password\": TEXT}"));
        return;
    }
    const QJsonDocument body = QJsonDocument::fromJson(request.body());
    const QJsonValue user = body.object().value("user"), password = body.object().value("password");
    if (!user.isString() || !password.isString()) {
        answer(refusal(400, "a login is a JSON object: {\"user\": NAME, \"password\": TEXT}"));
        return;
    }
    const Access::Queued queued =
        access_.queueLogin(user.toString().toStdString(), h.address, now_());
    if (queued.status != 200) {
        answer(refusal(queued.status, queued.error, queued.retryAfterMs));
        return;
    }
    logins_[queued.ticket] = {password.toString().toStdString(), answer};
    checkNext();
}

// The loop drains every check that Access lets start now. A ticket whose waiting login is gone is
// skipped, and a refused check is answered at once. Each finished hash runs checkNext again, so
// logins that Access releases afterwards are started too.
void QtWebGate::checkNext() {
    while (const auto check = access_.nextCheck(now_())) {
        auto waiting = logins_.extract(check->ticket);
        if (waiting.empty()) continue;
        Waiting w = std::move(waiting.mapped());
        if (check->status != 200) {
            w.answer(refusal(check->status, check->error, check->retryAfterMs));
            continue;
        }
        // The slow hash runs away from the machines' thread; its result comes
        // back to this one.
        checks_.start([this, ticket = check->ticket, hash = check->hash, w = std::move(w)] {
            const bool good = verifyPassword(hash, w.password);
            // Posting back to this object puts finishLogin and the answer on the gate's thread,
            // not the pool's.
            QMetaObject::invokeMethod(this, [this, ticket, good, answer = w.answer] {
                const Access::Login l = access_.finishLogin(ticket, good, now_());
                if (l.status != 200) {
                    answer(refusal(l.status, l.error));
                } else {
                    QHttpServerResponse done =
                        json(200, whoJson({l.user, l.role, true, l.session.csrf}));
                    done.setHeader(
                        "Set-Cookie",
                        cookie(l.session.id, access_.sessions().limits().lifetimeMs / 1000));
                    answer(std::move(done));
                }
                checkNext();
            });
        });
    }
}

// Methods not listed become "OTHER" and are passed to route like any other method.
std::string QtWebGate::methodName(QHttpServerRequest::Method m) {
    using M = QHttpServerRequest::Method;
    switch (m) {
    case M::Get:
        return "GET";
    case M::Head:
        return "HEAD";
    case M::Post:
        return "POST";
    case M::Put:
        return "PUT";
    case M::Delete:
        return "DELETE";
    case M::Patch:
        return "PATCH";
    case M::Options:
        return "OPTIONS";
    default:
        return "OTHER";
    }
}

bool QtWebGate::isWebSocket(const QHttpServerRequest& request) {
    return request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

// The handshake carries no CSRF header, so none is given. Only read permission is checked, as for
// a request that changes nothing, and an empty error means the socket is admitted.
bool QtWebGate::admitWebSocket(QWebSocket& socket) {
    refreshUsers();
    // The page sends nothing on it: a client that does is held to little.
    socket.setMaxAllowedIncomingFrameSize(4096);
    socket.setMaxAllowedIncomingMessageSize(4096);
    const QNetworkRequest handshake = socket.request();
    const Headers h{handshake.rawHeader("Cookie").toStdString(),
                    {},
                    handshake.rawHeader("Authorization").toStdString(),
                    socket.origin().toStdString(),
                    handshake.rawHeader("Host").toStdString(),
                    socket.peerAddress().toString().toStdString()};
    std::string why;
    if (access_.open() && !settings_.network && !loopbackHost(h.host)) {
        why = "without users the service answers only at 127.0.0.1, [::1] or localhost";
    } else if (crossOrigin(h.origin, h.host, settings_.tls)) {
        why = "a WebSocket from another site";
    } else {
        why = access_.check(h.credentials(), Permission::Read, false, now_()).error;
    }
    if (!why.empty()) {
        socket.close(QWebSocketProtocol::CloseCodePolicyViolated, QString::fromStdString(why));
        return false;
    }
    const Credentials c = h.credentials();
    // The session and token are kept so recheckWebSockets and logout can find this socket later;
    // the first one kept starts the one-minute check.
    sockets_.push_back({&socket, std::string(c.session), std::string(c.token)});
    if (!recheck_.isActive()) recheck_.start(60 * 1000);
    return true;
}

// A socket that is already gone is dropped. The timer stops once the list is empty and starts
// again on the next admitted WebSocket.
void QtWebGate::recheckWebSockets() {
    refreshUsers();
    const std::int64_t now = now_();
    std::erase_if(sockets_, [&](Kept& k) {
        if (!k.socket) return true;
        if (access_.stillValid({k.session, {}, k.token}, now)) return false;
        k.socket->close(QWebSocketProtocol::CloseCodePolicyViolated, "the session has ended");
        return true;
    });
    if (sockets_.empty()) recheck_.stop();
}
