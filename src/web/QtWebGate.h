#pragma once

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QWebSocket>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "access/Access.h"
#include "access/Users.h"

// What stands before the service's API on Qt's HTTP server: it takes each
// request's headers to the core's gate (access/Access, access/Requests) and
// answers as the gate says. It serves the page, logs users in and out, and
// lets through only what the caller's role allows, naming the caller.
// Decisions are the core's; here are the headers, cookies and threads.
class QtWebGate : public QObject {
  public:
    struct Settings {
        bool tls = false;     // cookies are Secure, origins https://
        bool network = false; // the service listens beyond the loopback interface
        std::optional<std::filesystem::path> usersFile; // none: no users, ever
    };
    // nowMs: a steady clock's milliseconds.
    QtWebGate(zorva::access::Access& access, Settings settings, std::function<std::int64_t()> nowMs,
              QObject* parent = nullptr);

    static constexpr const char* CookieName = "zorva_session";

    using Answer = std::function<void(QHttpServerResponse&&)>;
    // The request's fate: answered here (a refusal, a page file, a login, a
    // logout, who is logged in), through answer, now or later, and nullopt
    // returned; or let through to the API, returning who asks ("" while no
    // users exist: the service's own account).
    //
    // Qt 6.4 hands a WebSocket's handshake to handleRequest too, and upgrades
    // the connection when it returns true: for one (isWebSocket), the server
    // returns whether admit let it through, and writes nothing itself.
    std::optional<std::string> admit(const QHttpServerRequest& request, const Answer& answer);
    static bool isWebSocket(const QHttpServerRequest& request);
    // GET, POST, ...; OTHER for a method the service has no use for.
    static std::string methodName(QHttpServerRequest::Method m);

    // The events' WebSocket once upgraded: kept when its handshake's
    // credentials and origin still pass; closed now otherwise, and later once
    // its session or token ends. Returns whether it was kept.
    bool admitWebSocket(QWebSocket& socket);

    // The users file read again when it has changed (at most once a second):
    // a change by `zorva-fleet user` takes effect without a restart. A file
    // that cannot be read leaves the users as they were, and says why.
    void refreshUsers();

  private:
    struct Headers;
    void login(const QHttpServerRequest& request, const Headers& h, const Answer& answer);
    // Starts the password checks whose turn has come.
    void checkNext();
    QByteArray cookie(const std::string& value, std::int64_t maxAgeSeconds) const;
    void recheckWebSockets();

    zorva::access::Access& access_;
    Settings settings_;
    std::function<std::int64_t()> now_;
    std::string stamp_;
    std::int64_t lastRefresh_ = -1000000;
    struct Kept {
        QPointer<QWebSocket> socket;
        std::string session, token;
    };
    struct Waiting {
        std::string password;
        Answer answer;
    };
    std::map<std::uint64_t, Waiting> logins_; // by ticket
    std::vector<Kept> sockets_;
    QTimer recheck_;
    // The password checks, as many at once as Access lets start; last, so
    // that it is the first to go, waiting for the checks still running.
    QThreadPool checks_;
};
