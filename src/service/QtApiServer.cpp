/*
 * Connects Qt HTTP Server to the gate and the Api. handleRequest hands each request to the gate
 * first; what the gate admits is turned into an api::Request by apiRequest and passed to
 * api_.handle. Its callback writes the response back only while the request's socket is still
 * connected. listenOn builds a guarded TCP or TLS listener and binds it to the server, which then
 * owns it. WebSockets that Qt takes over are filtered by takeWebSockets to the events path and the
 * gate, then kept in clients_ until they disconnect, so broadcast reaches each live one.
 */
#include "service/QtApiServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUrlQuery>

#include "web/QtRequestGuard.h"
#include "web/QtWebPage.h"

namespace zorva {

api::Request apiRequest(const QHttpServerRequest& request) {
    api::Request r;
    r.method = QtWebGate::methodName(request.method());
    r.path = request.url().path(QUrl::FullyDecoded).toStdString();
    for (const auto& [key, value] : request.query().queryItems(QUrl::FullyDecoded))
        r.query[key.toStdString()] = value.toStdString();
    const QByteArray body = request.body();
    r.bodyBytes = static_cast<std::size_t>(body.size());
    // An empty body, or one larger than MaxBodyBytes, is not parsed: the Api gets only its size in
    // bodyBytes, with no fields and no bodyError.
    if (body.isEmpty() || r.bodyBytes > api::Api::MaxBodyBytes) return r;
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    // A null document means the parse failed, reported with Qt's message and byte offset; valid
    // JSON that is an array or a scalar gets the shorter message.
    if (!json.isObject()) {
        r.bodyError = json.isNull() ? "the body is no JSON: " + error.errorString().toStdString() +
                                          " at byte " + std::to_string(error.offset)
                                    : "the body is no JSON object";
        return r;
    }
    const QJsonObject object = json.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One non-string value clears every field already taken, so the Api gets all fields or
        // none; with {"a":"x","b":1}, "a" is stored, then cleared when "b" fails, and bodyError
        // names "b".
        if (!it.value().isString()) {
            r.bodyError = "the field \"" + it.key().toStdString() + "\" must be a string";
            r.fields.clear();
            return r;
        }
        r.fields[it.key().toStdString()] = it.value().toString().toStdString();
    }
    return r;
}

QtApiServer::QtApiServer(api::Api& api, QtWebGate& gate, QObject* parent)
    : QAbstractHttpServer(parent), api_(api), gate_(gate) {
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &QtApiServer::takeWebSockets);
}

quint16 QtApiServer::listenOn(const QHostAddress& address, quint16 port,
                              const std::optional<QSslConfiguration>& tls) {
    // The head limit stays RequestSize's default while the body limit is the Api's MaxBodyBytes,
    // so the guard lets through bodies up to the size apiRequest will parse.
    const access::RequestSize::Limits limits{access::RequestSize::Limits{}.head,
                                             api::Api::MaxBodyBytes};
    std::unique_ptr<QTcpServer> server;
    if (tls) {
        auto ssl = std::make_unique<QtGuardedSslServer>(limits);
        ssl->setSslConfiguration(*tls);
        server = std::move(ssl);
    } else {
        server = std::make_unique<QtGuardedTcpServer>(limits);
    }
    // On failure the unique_ptr destroys the listener and 0 tells the caller; a port of 0 asked
    // for lets the system pick, and serverPort below reports the real one.
    if (!server->listen(address, port)) return 0;
    const quint16 listening = server->serverPort();
    bind(server.release()); // now the HTTP server's child
    return listening;
}

bool QtApiServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // The request stays with its connection until the next one comes in on
    // it, which a client does only once it has its answer.
    const QPointer<QTcpSocket> connection(socket);
    const QHttpServerRequest* asked = &request;
    // The lambda holds a QPointer copy, so a socket deleted before the Api answers turns it null
    // and the response is dropped instead of written to a dead connection.
    const auto answer = [this, connection, asked](QHttpServerResponse&& response) {
        if (connection && connection->state() == QAbstractSocket::ConnectedState)
            response.write(makeResponder(*asked, connection));
    };
    // Qt 6.4 shows a WebSocket's upgrade request here too, and takes the
    // connection over when this returns true: its own answer is the only one.
    const bool upgrade = QtWebGate::isWebSocket(request);
    // When the gate refuses, it answers through answer itself and returns no user.
    const std::optional<std::string> user = gate_.admit(request, answer);
    if (upgrade) return user.has_value();
    if (!user) return true; // answered by the gate
    api::Request asking = apiRequest(request);
    asking.user = *user;
    // The Api may call this at once or later; it copies answer, and with it the QPointer and the
    // request pointer.
    api_.handle(asking, [answer](const api::Response& r) {
        QHttpServerResponse response(QByteArray::fromStdString(r.contentType),
                                     QByteArray::fromStdString(r.body),
                                     static_cast<QHttpServerResponse::StatusCode>(r.status));
        // A file name turns the body into a download under that name.
        if (!r.fileName.empty())
            response.setHeader("Content-Disposition", "attachment; filename=\"" +
                                                          QByteArray::fromStdString(r.fileName) +
                                                          "\"");
        QtWebPage::addSafetyHeaders(response);
        answer(std::move(response));
    });
    return true;
}

void QtApiServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {
    // Every request has its answer from the Api.
}

void QtApiServer::takeWebSockets() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> client = nextPendingWebSocketConnection();
        if (!client) break;
        // The gate has seen the handshake; it checks the socket's
        // credentials again for as long as it stays open.
        if (client->requestUrl().path() != api::Api::EventsPath) {
            client->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          "no such WebSocket: the events are at /api/events");
            // The socket is handed to deleteLater rather than destroyed by the unique_ptr, so
            // deletion waits for the event loop after close.
            client.release()->deleteLater();
            continue;
        }
        if (!gate_.admitWebSocket(*client)) {
            client.release()->deleteLater();
            continue;
        }
        QWebSocket* raw = client.get();
        // The handler finds the entry by raw pointer and releases it before erasing, so the vector
        // does not delete a socket from within its own disconnected signal.
        connect(raw, &QWebSocket::disconnected, this, [this, raw] {
            for (auto it = clients_.begin(); it != clients_.end(); ++it) {
                if (it->get() != raw) continue;
                it->release()->deleteLater();
                clients_.erase(it);
                break;
            }
        });
        clients_.push_back(std::move(client));
    }
}

void QtApiServer::broadcast(const std::string& event) {
    // With no clients the event text is not even converted.
    if (clients_.empty()) return;
    const QString text = QString::fromStdString(event);
    for (const auto& client : clients_)
        client->sendTextMessage(text);
}

} // namespace zorva
