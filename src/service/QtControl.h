#pragma once

#include <QLocalServer>
#include <QString>

#include <functional>
#include <string>

#include "fleet/Fleet.h"

namespace zorva {

// The service's local control socket: a UNIX socket only its own user may
// use, for what systemd's timers ask of it. A client writes one line,
//   backup --all          every machine, backups-at-once at a time
//   backup NAME...        these machines, the same way
// and gets one JSON line for each machine as its backup ends (its transfer
// report), then {"finished": true, "failed": N}; a line it cannot take gets
// {"error": why}.
class QtControl : public QObject {
  public:
    explicit QtControl(fleet::Fleet& fleet, QObject* parent = nullptr);
    // Listens at path, taking the place of a socket a dead service left.
    bool listenAt(const QString& path);
    QString errorString() const { return server_.errorString(); }

  private:
    void take();

    fleet::Fleet& fleet_;
    QLocalServer server_;
};

// The client: sends the line to the service at path and writes each line of
// its answer to out. Returns zorva-fleet's exit status: 0 when every backup
// ended done or unchanged, 3 when one did not, 5 when the service cannot be
// reached or its answer breaks off.
int controlClient(const QString& path, const std::string& line,
                  const std::function<void(const std::string&)>& out);

} // namespace zorva
