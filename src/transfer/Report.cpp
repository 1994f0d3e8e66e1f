/*
 * Turns a finished transfer into what the run prints and logs: a JSON object, a single-line JSON
 * text, a result line in the run's language, and a progress bar line. The result line and the JSON
 * text escape control characters, so a machine comment or a path cannot disturb a terminal or
 * split a log line. appendLine adds each line to a log file in one unbuffered write.
 */
#include "transfer/Report.h"

#include <QFile>
#include <QJsonDocument>

#include "files/Utf8Path.h"
#include "texts/Printable.h"
#include "vault/Program.h"
#include "vault/VaultJson.h"

namespace zorva {

namespace {

// These words, and resultName's, go into the JSON. The empty string after each switch is reached
// only by a value outside the enumerators.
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

// The result as the result line names it, in the run's language.
Say resultWords(TransferResult r) {
    // Stopped leaves the switch and shares the final return with any value outside the
    // enumerators.
    switch (r) {
    case TransferResult::Done:
        return Say::ResultDone;
    case TransferResult::Unchanged:
        return Say::ResultUnchanged;
    case TransferResult::NoAnswer:
        return Say::ResultNoAnswer;
    case TransferResult::Refused:
        return Say::ResultRefused;
    case TransferResult::FileError:
        return Say::ResultFileError;
    case TransferResult::PortError:
        return Say::ResultPortError;
    case TransferResult::Stopped:
        break;
    }
    return Say::ResultStopped;
}

} // namespace

QJsonObject resultObject(const TransferOptions& options, const TransferOutcome& outcome,
                         const QString& port, const TransferVault* kept, std::int64_t started,
                         double seconds) {
    const QByteArray bytes = QByteArray::fromStdString(outcome.program);
    QJsonObject o;
    o["command"] = commandName(options.job.command);
    o["port"] = port;
    o["file"] = q(outcome.path);
    o["bytes"] = bytes.size();
    // A run that moved no bytes gets an empty QString here rather than the hash of zero bytes.
    o["sha256"] = bytes.isEmpty() ? QString() : q(vault::sha256Hex(outcome.program));
    o["comment"] = q(outcome.comment);
    o["result"] = resultName(outcome.result);
    o["exit"] = exitStatus(outcome);
    o["message"] = q(outcome.message);
    // Rounded to milliseconds: 1.23456 s gives qRound(1234.56) = 1235, so 1.235.
    o["seconds"] = qRound(seconds * 1000) / 1000.0;
    o["time"] = q(vault::isoTime(started));
    if (kept) {
        // The vault's records as zorva-vault gives them.
        const auto object = [](const std::string& json) {
            return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
        };
        o["vault"] = QString::fromStdString(utf8(kept->dir()));
        o["machine"] = q(kept->machine().str());
        if (!options.revision.empty()) o["revision"] = q(options.revision);
        if (kept->sent()) o["sent"] = object(vault::toJson(*kept->sent()));
        if (kept->stored()) {
            o["committed"] = kept->stored()->committed;
            o["version"] = object(vault::toJson(kept->stored()->version));
        }
    }
    return o;
}

QString resultLine(const TransferOptions& options, const TransferOutcome& o, const QString& port,
                   const TransferVault* kept) {
    // One line, whatever the machine's comment or a path holds: a line break
    // or an escape sequence would reach the terminal and the journal.
    const auto words = [&o](Say what, const std::vector<std::string>& args) {
        return QString::fromStdString(escapeControls(say(o.language, what, args)));
    };
    const auto version = [&](const vault::Version& v) {
        return say(o.language, Say::VaultVersion,
                   {kept->machine().str(), v.id.substr(0, 12), utf8(kept->dir())});
    };
    const std::string bytes = std::to_string(o.program.size());
    const std::string comment = quotedText(o.comment);
    const std::string on = port.toStdString();
    // Where the program went, or came from: a file, or a version in the vault.
    const std::string stored = kept && kept->stored() ? version(kept->stored()->version) : o.path;
    switch (o.result) {
    case TransferResult::Done:
        switch (options.job.command) {
        case TransferJob::Command::Receive:
            return words(Say::ReceivedInto, {bytes, comment, on, stored});
        case TransferJob::Command::Send: {
            // For send, the sent revision's version replaces the path, and a version stored after
            // sending adds a second phrase.
            const std::string sent = kept && kept->sent() ? version(*kept->sent()) : o.path;
            QString line = words(Say::SentTo, {sent, bytes, comment, on});
            if (kept && kept->stored()) line += words(Say::KeptAs, {stored});
            return line;
        }
        case TransferJob::Command::Check:
            return words(Say::Answers, {on});
        }
        break;
    case TransferResult::Unchanged:
        return words(Say::Unchanged, {on, comment, stored});
    default:
        break;
    }
    // Every result other than done and unchanged, and any command outside the enumerators, ends
    // here. The line then names the command, the result and the message.
    return words(Say::Ended, {commandName(options.job.command),
                              say(o.language, resultWords(o.result)), on, o.message});
}

QByteArray jsonLine(const QJsonObject& object) {
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The writer escapes C0 controls only; DEL and C1 are escaped too, so
    // that a log read on a terminal is as safe as the result line. They can
    // stand only inside strings.
    QByteArray out;
    out.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto b = static_cast<unsigned char>(json[i]);
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        if (b == 0x7F) {
            out += "\\u007f";
        } else if (b == 0xC2 && next >= 0x80 && next < 0xA0) {
            out += "\\u00" + QByteArray::number(next, 16);
            ++i;
        } else {
            out += char(b);
        }
    }
    return out;
}

QString progressLine(std::int16_t language, int bytes, int total, double rate) {
    constexpr int Width = 30;
    // done is clamped to total, and a total of 0 or less gives an empty bar and 0 percent.
    // Example: 150 of 600 bytes fills 150*30/600 = 7 of 30 places and shows 25 percent.
    const int done = total > 0 ? std::min(bytes, total) : 0;
    const int filled = total > 0 ? done * Width / total : 0;
    QString line = "[" + QString(filled, '#') + QString(Width - filled, '.') + "] ";
    const QString percent = QString("%1").arg(total > 0 ? done * 100 / total : 0, 3);
    line += QString::fromStdString(
        say(language, Say::ProgressBytes,
            {std::to_string(done), std::to_string(total), percent.toStdString()}));
    if (rate > 0) {
        // Time left is the remaining bytes divided by the rate, shown as minutes and two-digit
        // seconds: 450 bytes at 50 a second gives 9, shown as 0:09.
        const int left = qRound((total - done) / rate);
        const QString time = QString("%1:%2").arg(left / 60).arg(left % 60, 2, 10, QChar('0'));
        line += QString::fromStdString(
            say(language, Say::ProgressLeft, {std::to_string(qRound(rate)), time.toStdString()}));
    }
    return line;
}

QString appendLine(const QString& path, const QByteArray& line) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return file.errorString();
    // The line end goes into the same buffer, so the line and its end are one write. A short write
    // is reported like a failed open, and success returns an empty string.
    const QByteArray whole = line + '\n';
    if (file.write(whole) != whole.size()) return file.errorString();
    return {};
}

} // namespace zorva
