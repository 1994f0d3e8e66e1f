/*
 * Serves the control socket and is its client. Each accepted local connection reads one line and
 * splits it into words. It either answers with an error line and disconnects, or hands the names
 * to fleet_.backupAll. That call's report and finish callbacks write JSON lines back through a
 * QPointer, so a client that has gone is skipped. controlClient writes one line and reads answer
 * lines until the service disconnects, turning error and finished lines into an exit status.
 */
#include "service/QtControl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointer>

#include <sstream>

#include "vault/VaultJson.h"

namespace zorva {

namespace {

// A line longer than this is no command.
constexpr qint64 MaxLine = 64 * 1024;

// Each answer is one JSON object ended by a newline, which controlClient reads with canReadLine.
void sendLine(QLocalSocket* socket, const std::string& json) {
    socket->write(QByteArray::fromStdString(json) + '\n');
}

} // namespace

QtControl::QtControl(fleet::Fleet& fleet, QObject* parent) : QObject(parent), fleet_(fleet) {
    // Only the service's own user: whoever may back up every machine.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &QtControl::take);
}

bool QtControl::listenAt(const QString& path) {
    // Removes a socket file left by an earlier process, so listen does not fail on it.
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void QtControl::take() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A partial line waits for more data; once more than MaxLine bytes have come with no
            // newline, the client gets an error and is dropped.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MaxLine) {
                    sendLine(socket,
                             vault::JsonObject().text("error", "the line is too long").str());
                    socket->disconnectFromServer();
                }
                return;
            }
            const std::string line = socket->readLine(MaxLine).trimmed().toStdString();
            std::istringstream in(line);
            std::vector<std::string> words;
            for (std::string w; in >> w;)
                words.push_back(w);
            // --all counts only as the sole word after backup: "backup --all x" gives names
            // {"--all", "x"}.
            const bool all = words.size() == 2 && words[1] == "--all";
            // A bare "backup" has one word and is refused like any other line.
            if (words.empty() || words[0] != "backup" || words.size() < 2) {
                sendLine(socket, vault::JsonObject()
                                     .text("error", "give \"backup --all\" or \"backup NAME...\"")
                                     .str());
                socket->disconnectFromServer();
                return;
            }
            const std::vector<std::string> names =
                all ? std::vector<std::string>{}
                    : std::vector<std::string>(words.begin() + 1, words.end());
            const QPointer<QLocalSocket> client(socket);
            // A non-empty result is the refusal, sent as the error line before disconnecting;
            // otherwise the callbacks answer later.
            const std::string why = fleet_.backupAll(
                names,
                [client](const std::string& report) {
                    if (client) sendLine(client, report);
                },
                [client](int failed) {
                    if (!client) return;
                    sendLine(
                        client,
                        vault::JsonObject().flag("finished", true).number("failed", failed).str());
                    client->disconnectFromServer();
                });
            if (!why.empty()) {
                sendLine(socket, vault::JsonObject().text("error", why).str());
                socket->disconnectFromServer();
            }
        });
    }
}

int controlClient(const QString& path, const std::string& line,
                  const std::function<void(const std::string&)>& out) {
    QLocalSocket socket;
    socket.connectToServer(path);
    // After five seconds without a connection the client gives up with status 5.
    if (!socket.waitForConnected(5000)) {
        out("{\"error\":" +
            vault::jsonString("cannot reach the service at " + path.toStdString() + ": " +
                              socket.errorString().toStdString()) +
            "}");
        return 5;
    }
    socket.write(QByteArray::fromStdString(line) + '\n');
    // Stays 5 unless an error or finished line arrives, so a connection that ends with neither
    // returns 5.
    int status = 5;
    // A backup of every machine may take hours: the answer comes line by line.
    while (socket.state() == QLocalSocket::ConnectedState || socket.bytesAvailable() > 0) {
        // Blocks with no timeout until data or disconnection; the loop ends when the wait fails
        // and no whole line is left.
        if (!socket.canReadLine() && !socket.waitForReadyRead(-1) && !socket.canReadLine()) break;
        while (socket.canReadLine()) {
            const QByteArray text = socket.readLine().trimmed();
            out(text.toStdString());
            // A line that is no JSON object gives an empty object and changes nothing.
            const QJsonObject o = QJsonDocument::fromJson(text).object();
            if (o.contains("error"))
                status = o.value("error").toString().startsWith("busy") ? 3 : 1;
            if (o.value("finished").toBool()) status = o.value("failed").toInt() == 0 ? 0 : 3;
        }
    }
    return status;
}

} // namespace zorva
