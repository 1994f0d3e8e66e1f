#include "service/QtApiServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUrlQuery>

namespace zorva {

namespace {

std::string methodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

} // namespace

api::Request apiRequest(const QHttpServerRequest& request) {
    api::Request r;
    r.method = methodName(request.method());
    r.host = request.value("host").toStdString();
    r.origin = request.value("origin").toStdString();
    r.path = request.url().path(QUrl::FullyDecoded).toStdString();
    for (const auto& [key, value] : request.query().queryItems(QUrl::FullyDecoded))
        r.query[key.toStdString()] = value.toStdString();
    const QByteArray body = request.body();
    r.bodyBytes = static_cast<std::size_t>(body.size());
    if (body.isEmpty() || r.bodyBytes > api::Api::MaxBodyBytes) return r;
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (!json.isObject()) {
        r.bodyError = json.isNull() ? "the body is no JSON: " + error.errorString().toStdString() +
                                          " at byte " + std::to_string(error.offset)
                                    : "the body is no JSON object";
        return r;
    }
    const QJsonObject object = json.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            r.bodyError = "the field \"" + it.key().toStdString() + "\" must be a string";
            r.fields.clear();
            return r;
        }
        r.fields[it.key().toStdString()] = it.value().toString().toStdString();
    }
    return r;
}

QtApiServer::QtApiServer(api::Api& api, QObject* parent) : QAbstractHttpServer(parent), api_(api) {
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &QtApiServer::takeWebSockets);
}

quint16 QtApiServer::listenOn(const QHostAddress& address, quint16 port) {
    return listen(address, port);
}

bool QtApiServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Qt 6.4 shows a WebSocket's upgrade request here too before it takes
    // the connection over: the WebSocket's own answer is the only one.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) return true;
    // The request stays with its connection until the next one comes in on
    // it, which a client does only once it has its answer.
    const QPointer<QTcpSocket> connection(socket);
    const QHttpServerRequest* asked = &request;
    api_.handle(apiRequest(request), [this, connection, asked](api::Response r) {
        if (!connection || connection->state() != QAbstractSocket::ConnectedState) return;
        QHttpServerResponder responder = makeResponder(*asked, connection);
        const QByteArray body = QByteArray::fromStdString(r.body);
        const QByteArray type = QByteArray::fromStdString(r.contentType);
        const auto status = static_cast<QHttpServerResponder::StatusCode>(r.status);
        if (r.fileName.empty()) {
            responder.write(body, type, status);
        } else {
            const QByteArray disposition =
                "attachment; filename=\"" + QByteArray::fromStdString(r.fileName) + "\"";
            responder.write(body, {{"Content-Type", type}, {"Content-Disposition", disposition}},
                            status);
        }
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
        const QUrl url = client->requestUrl();
        const std::string host =
            (url.host().contains(':') ? "[" + url.host() + "]" : url.host()).toStdString() + ":" +
            std::to_string(url.port());
        const char* refused = nullptr;
        if (url.path() != api::Api::EventsPath)
            refused = "no such WebSocket: the events are at /api/events";
        else if (!api::loopbackHost(host))
            refused = "the service answers to 127.0.0.1, localhost and [::1] only";
        else if (!api::sameOrigin(host, client->origin().toStdString()))
            refused = "a WebSocket from another site's page is refused";
        if (refused) {
            client->close(QWebSocketProtocol::CloseCodePolicyViolated, refused);
            client.release()->deleteLater();
            continue;
        }
        QWebSocket* raw = client.get();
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
    if (clients_.empty()) return;
    const QString text = QString::fromStdString(event);
    for (const auto& client : clients_)
        client->sendTextMessage(text);
}

} // namespace zorva
