#include "transfer/Report.h"

#include <QCryptographicHash>
#include <QFile>

namespace zorva {

namespace {

const char* commandName(TransferJob::Command c) {
    switch (c) {
    case TransferJob::Command::Receive:
        return "receive";
    case TransferJob::Command::Send:
        return "send";
    case TransferJob::Command::Check:
        return "check";
    }
    return "";
}

const char* resultName(TransferResult r) {
    switch (r) {
    case TransferResult::Done:
        return "done";
    case TransferResult::Unchanged:
        return "unchanged";
    case TransferResult::NoAnswer:
        return "no answer";
    case TransferResult::Refused:
        return "refused";
    case TransferResult::FileError:
        return "file error";
    case TransferResult::PortError:
        return "port error";
    case TransferResult::Stopped:
        return "stopped";
    }
    return "";
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

QJsonObject resultObject(const TransferOptions& options, const TransferOutcome& outcome,
                         const QString& port, double seconds) {
    const QByteArray bytes = QByteArray::fromStdString(outcome.program);
    QJsonObject o;
    o["command"] = commandName(options.job.command);
    o["port"] = port;
    o["file"] = q(outcome.path);
    o["bytes"] = bytes.size();
    o["sha256"] = bytes.isEmpty()
                      ? QString()
                      : QString::fromLatin1(
                            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    o["comment"] = q(outcome.comment);
    o["result"] = resultName(outcome.result);
    o["exit"] = exitStatus(outcome);
    o["message"] = q(outcome.message);
    o["seconds"] = qRound(seconds * 1000) / 1000.0;
    return o;
}

QString resultLine(const TransferOptions& options, const TransferOutcome& o, const QString& port) {
    const QString bytes = QString::number(o.program.size());
    const QString comment = "\"" + q(o.comment) + "\"";
    switch (o.result) {
    case TransferResult::Done:
        switch (options.job.command) {
        case TransferJob::Command::Receive:
            return QString("received %1 bytes, comment %2, from %3 into %4")
                .arg(bytes, comment, port, q(o.path));
        case TransferJob::Command::Send:
            return QString("sent %1 (%2 bytes, comment %3) to %4; the machine confirmed it")
                .arg(q(o.path), bytes, comment, port);
        case TransferJob::Command::Check:
            return QString("%1: the machine answers").arg(port);
        }
        break;
    case TransferResult::Unchanged:
        return QString("unchanged: the program from %1 (comment %2) equals %3; nothing saved")
            .arg(port, comment, q(o.path));
    default:
        break;
    }
    return QString("%1 %2 on %3: %4")
        .arg(commandName(options.job.command), resultName(o.result), port, q(o.message));
}

QString progressLine(int bytes, int total, double rate) {
    constexpr int Width = 30;
    const int done = total > 0 ? std::min(bytes, total) : 0;
    const int filled = total > 0 ? done * Width / total : 0;
    QString line = "[" + QString(filled, '#') + QString(Width - filled, '.') + "] ";
    line +=
        QString("%1/%2 bytes %3%").arg(done).arg(total).arg(total > 0 ? done * 100 / total : 0, 3);
    if (rate > 0) {
        const int left = qRound((total - done) / rate);
        line += QString("  %1 B/s  %2:%3 left")
                    .arg(qRound(rate))
                    .arg(left / 60)
                    .arg(left % 60, 2, 10, QChar('0'));
    }
    return line;
}

QString appendLine(const QString& path, const QByteArray& line) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return file.errorString();
    const QByteArray whole = line + '\n';
    if (file.write(whole) != whole.size()) return file.errorString();
    return {};
}

} // namespace zorva
