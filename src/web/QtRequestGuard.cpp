#include "web/QtRequestGuard.h"

#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>

#include <memory>

using zorva::access::RequestSize;

namespace {

QByteArray refusal(int status) {
    const char* reason = status == 413   ? "Payload Too Large"
                         : status == 431 ? "Request Header Fields Too Large"
                         : status == 411 ? "Length Required"
                                         : "Bad Request";
    const QByteArray body = status == 413   ? R"({"error":"the request's body is too large"})"
                            : status == 431 ? R"({"error":"the request's head is too large"})"
                            : status == 411 ? R"({"error":"a body must say its length"})"
                                            : R"({"error":"the request cannot be read"})";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// What came since the HTTP server last read: it reads all there is each time.
QByteArray fresh(QTcpSocket* socket) {
    return socket->peek(socket->bytesAvailable());
}

void refuse(QTcpSocket* socket, int status) {
    // Nobody else reads this connection again.
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    if (socket->isTransactionStarted()) socket->commitTransaction();
    const auto drop = [socket] { socket->skip(socket->bytesAvailable()); };
    drop();
    // What still comes is read and dropped: a connection closed with unread
    // bytes is reset, and the reset would cost a client that is still sending
    // the answer. On plain TCP this side says it has finished once the answer
    // is out, and the client closes once it has read it; TLS ends with its
    // own close. The connection goes within a second in any case.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, drop);
    socket->write(refusal(status));
    QTimer::singleShot(1000, socket, [socket] { socket->abort(); });
    if (qobject_cast<QSslSocket*>(socket)) {
        socket->disconnectFromHost();
        return;
    }
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    });
}

} // namespace

void guardRequestSize(QTcpSocket* socket, RequestSize::Limits limits) {
    auto size = std::make_shared<RequestSize>(limits);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, size] {
        const QByteArray bytes = fresh(socket);
        if (const int status = size->take({bytes.constData(), std::size_t(bytes.size())}))
            refuse(socket, status);
    });
}
