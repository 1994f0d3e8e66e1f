#pragma once

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QWebSocket>

#include <memory>
#include <string>
#include <vector>

#include "api/Api.h"

namespace zorva {

// The API on Qt HTTP Server: each request is taken apart into an
// api::Request and handed to the Api, the one place that answers them; the
// answer goes back on the request's connection when it comes, at once or
// once the vault has answered. The events go to every WebSocket client of
// /api/events.
class QtApiServer : public QAbstractHttpServer {
    Q_OBJECT
  public:
    explicit QtApiServer(api::Api& api, QObject* parent = nullptr);

    // The port listened on, 0 when the address cannot be had.
    quint16 listenOn(const QHostAddress& address, quint16 port);
    // Sends the event to every client of the events' WebSocket.
    void broadcast(const std::string& event);

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    void takeWebSockets();

    api::Api& api_;
    std::vector<std::unique_ptr<QWebSocket>> clients_;
};

// The request as the Api takes it: method, decoded path and query, and the
// body taken apart when it is a JSON object of strings.
api::Request apiRequest(const QHttpServerRequest& request);

} // namespace zorva
