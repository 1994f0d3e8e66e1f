#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QWebSocket>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/Api.h"
#include "web/QtWebGate.h"

namespace zorva {

// The API and the page on Qt HTTP Server: each request goes to the gate
// first (the page, logging in and out, who asks and what their role
// allows); what it lets through is taken apart into an api::Request naming
// the caller and handed to the Api, the one place that answers them; the
// answer goes back on the request's connection when it comes, at once or
// once the vault has answered. The events go to every WebSocket client of
// /api/events that the gate let in.
class QtApiServer : public QAbstractHttpServer {
    Q_OBJECT
  public:
    QtApiServer(api::Api& api, QtWebGate& gate, QObject* parent = nullptr);

    // The port listened on, 0 when the address cannot be had. With tls,
    // every connection is TLS. Each connection's request is counted before
    // Qt reads it (web/QtRequestGuard.h).
    quint16 listenOn(const QHostAddress& address, quint16 port,
                     const std::optional<QSslConfiguration>& tls);
    // Sends the event to every client of the events' WebSocket.
    void broadcast(const std::string& event);

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    void takeWebSockets();

    api::Api& api_;
    QtWebGate& gate_;
    std::vector<std::unique_ptr<QWebSocket>> clients_;
};

// The request as the Api takes it: method, decoded path and query, and the
// body taken apart when it is a JSON object of strings.
api::Request apiRequest(const QHttpServerRequest& request);

} // namespace zorva
