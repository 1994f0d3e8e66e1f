#pragma once

#include <QSslServer>
#include <QTcpServer>

#include "access/RequestSize.h"

// Counts the socket's bytes from now on; a request too large is answered
// with its status and the connection closed, the HTTP server seeing none
// of it.
void guardRequestSize(QTcpSocket* socket, zorva::access::RequestSize::Limits limits);

// A server for Qt's HTTP server that counts each connection's bytes as they
// arrive, before the HTTP server reads them (access/RequestSize), and refuses
// a request that is too large before it is read whole: the HTTP server
// gathers a request's body in memory and has no limit of its own. Each
// connection's counter is connected to its readyRead ahead of the HTTP
// server, which connects its own when it takes the connection from here.
template <class Server> class QtGuardedServer : public Server {
  public:
    explicit QtGuardedServer(zorva::access::RequestSize::Limits limits, QObject* parent = nullptr)
        : Server(parent), limits_(limits) {}
    QTcpSocket* nextPendingConnection() override {
        QTcpSocket* socket = Server::nextPendingConnection();
        if (socket) guardRequestSize(socket, limits_);
        return socket;
    }

  private:
    zorva::access::RequestSize::Limits limits_;
};
using QtGuardedTcpServer = QtGuardedServer<QTcpServer>;
using QtGuardedSslServer = QtGuardedServer<QSslServer>;
