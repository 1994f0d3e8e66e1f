#pragma once

#include <QSslServer>
#include <QTcpServer>

#include "access/RequestSize.h"

// Servers for Qt's HTTP server that count each connection's bytes as they
// arrive, before the HTTP server reads them (access/RequestSize), and refuse
// a request that is too large before it is read whole: the HTTP server
// gathers a request's body in memory and has no limit of its own. Each
// connection's counter is connected to its readyRead ahead of the HTTP
// server, which connects its own when it takes the connection from here.
class QtGuardedTcpServer : public QTcpServer {
  public:
    explicit QtGuardedTcpServer(zorva::access::RequestSize::Limits limits,
                                QObject* parent = nullptr)
        : QTcpServer(parent), limits_(limits) {}
    QTcpSocket* nextPendingConnection() override;

  private:
    zorva::access::RequestSize::Limits limits_;
};

class QtGuardedSslServer : public QSslServer {
  public:
    explicit QtGuardedSslServer(zorva::access::RequestSize::Limits limits,
                                QObject* parent = nullptr)
        : QSslServer(parent), limits_(limits) {}
    QTcpSocket* nextPendingConnection() override;

  private:
    zorva::access::RequestSize::Limits limits_;
};

// Counts the socket's bytes from now on; a request too large is answered
// with its status and the connection closed, the HTTP server seeing none
// of it.
void guardRequestSize(QTcpSocket* socket, zorva::access::RequestSize::Limits limits);
