#pragma once

#include <QJsonObject>
#include <QString>

#include "transfer/Options.h"
#include "transfer/TransferVault.h"
#include "unattended/UnattendedTransfer.h"

namespace zorva {

// The outcome as one JSON object: command, port, file, bytes, sha256, comment,
// result, exit status, message, seconds and time. port is the port as the run
// used it ("COM1" or the device); started, when the run started (seconds
// since 1970), is its time, in UTC as the vault writes times.
// With a vault (kept), also the vault, the machine, the revision sent and
// its version (sent), and the version stored (committed, version), as
// zorva-vault gives versions.
QJsonObject resultObject(const TransferOptions& options, const TransferOutcome& outcome,
                         const QString& port, const TransferVault* kept, std::int64_t started,
                         double seconds);

// The object as one line of JSON, without its line end: every control
// character escaped, DEL and C1 too.
QByteArray jsonLine(const QJsonObject& object);

// The outcome as one line of words in the run's language, without its line
// end; control characters in it are escaped, and the comment is quoted.
QString resultLine(const TransferOptions& options, const TransferOutcome& outcome,
                   const QString& port, const TransferVault* kept = nullptr);

// The progress line in a language: a bar, bytes, percent, rate and time
// left. rate is in bytes a second, 0 while not yet known.
QString progressLine(std::int16_t language, int bytes, int total, double rate);

// Appends one line to the file in one write, so that runs that share a log
// never interleave within a line. Returns the reason when it fails.
QString appendLine(const QString& path, const QByteArray& line);

} // namespace zorva
