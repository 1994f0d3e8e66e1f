// zorva-bench-fleet-client: the API's client for bench/fleet-service.sh. It
// follows zorva-fleet's events on the WebSocket from the start, times the
// connection of every machine, takes the CPU of the service and of the window
// over the same idle interval, asks for backups of many machines at once and
// times each to its end, and measures how late each event reached it against
// the time the service gave it. Prints key=value lines; bounded in time.
//
//   zorva-bench-fleet-client --api PORT --machines N --started EPOCH_MS
//       --idle-seconds S --backups B --pids SERVICE,WINDOW --events FILE

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// utime + stime and the voluntary context switches of a process.
struct Cpu {
    long ticks = 0;
    long kernel = 0; // of which in the kernel (stime)
    long wakeUps = 0;
    long rssKb = 0;
};
Cpu cpu(long pid) {
    Cpu c;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12) {
            c.ticks = f[11].toLong() + f[12].toLong();
            c.kernel = f[12].toLong();
        }
    }
    QFile status(QString("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                c.wakeUps = line.mid(24).trimmed().toLong();
            if (line.startsWith("VmRSS:"))
                c.rssKb = line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return c;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void put(const char* key, const QString& value) {
    std::printf("%s=%s\n", key, qPrintable(value));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::map<QString, QString> opt;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2)
        opt[args[i]] = args[i + 1];
    const int port = opt["--api"].toInt();
    const int machines = opt["--machines"].toInt();
    const qint64 started = opt["--started"].toLongLong();
    const int idleSeconds = opt["--idle-seconds"].toInt();
    const int backups = opt["--backups"].toInt();
    const QStringList pids = opt["--pids"].split(',');
    QFile events(opt["--events"]);
    if (port <= 0 || machines <= 0 || pids.size() != 2 || !events.open(QIODevice::WriteOnly)) {
        std::fputs("usage: zorva-bench-fleet-client --api PORT --machines N --started EPOCH_MS "
                   "--idle-seconds S --backups B --pids SERVICE,WINDOW --events FILE\n",
                   stderr);
        return 1;
    }
    const QString api = QString("http://127.0.0.1:%1").arg(port);
    QNetworkAccessManager net;
    const auto get = [&](const QString& route) {
        QNetworkReply* r = net.get(QNetworkRequest(QUrl(api + route)));
        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = r->readAll();
        r->deleteLater();
        return QJsonDocument::fromJson(body).object();
    };

    // Every event, as it comes: when it came, and what the service said.
    std::vector<double> lags;           // receipt - the event's own time, ms
    std::map<QString, qint64> finished; // machine -> receipt of its transfer's end
    std::map<QString, QJsonObject> reports;
    QWebSocket socket;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const qint64 at = now();
        const QJsonObject e = QJsonDocument::fromJson(text.toUtf8()).object();
        lags.push_back(double(at - e["timeMs"].toInteger()));
        events.write(QByteArray::number(at) + '\t' + text.toUtf8() + '\n');
        if (e["event"] == "transferFinished") {
            finished[e["machine"].toString()] = at;
            reports[e["machine"].toString()] = e["report"].toObject();
        }
    });
    QElapsedTimer trying;
    trying.start();
    while (socket.state() != QAbstractSocket::ConnectedState && trying.elapsed() < 10000) {
        socket.open(QUrl(QString("ws://127.0.0.1:%1/api/events").arg(port)));
        wait(50);
    }
    if (socket.state() != QAbstractSocket::ConnectedState) {
        std::fputs("zorva-bench-fleet-client: no WebSocket\n", stderr);
        return 2;
    }

    // 1. All machines " In connection ", from the service's start.
    qint64 connectedAt = 0;
    while (now() - started < 30000) {
        int up = 0;
        for (const QJsonValue& m : get("/api/machines")["machines"].toArray())
            up += m["connected"].toBool() ? 1 : 0;
        if (up == machines) {
            connectedAt = now();
            break;
        }
        wait(100);
    }
    put("connected_s",
        connectedAt ? QString::number((connectedAt - started) / 1000.0, 'f', 2) : "never");

    // 2. Idle: the service with every machine connected, the window with one,
    // over the same interval. A second to settle after the last connection.
    wait(1000);
    const long service = pids[0].toLong();
    const long window = pids[1].toLong();
    const Cpu s0 = cpu(service), w0 = cpu(window);
    const qint64 idleFrom = now();
    wait(idleSeconds * 1000);
    const Cpu s1 = cpu(service), w1 = cpu(window);
    const double seconds = (now() - idleFrom) / 1000.0;
    const double tick = 100.0; // clock ticks a second (getconf CLK_TCK)
    put("idle_from_ms", QString::number(idleFrom));
    put("idle_to_ms", QString::number(now()));
    put("idle_s", QString::number(seconds, 'f', 1));
    put("service_cpu_pct", QString::number((s1.ticks - s0.ticks) / tick / seconds * 100, 'f', 3));
    put("service_kernel_pct",
        QString::number((s1.kernel - s0.kernel) / tick / seconds * 100, 'f', 3));
    put("window_cpu_pct", QString::number((w1.ticks - w0.ticks) / tick / seconds * 100, 'f', 3));
    put("service_wakeups", QString::number((s1.wakeUps - s0.wakeUps) / seconds, 'f', 1));
    put("window_wakeups", QString::number((w1.wakeUps - w0.wakeUps) / seconds, 'f', 1));
    put("service_rss_kb", QString::number(s1.rssKb));
    put("window_rss_kb", QString::number(w1.rssKb));
    const std::size_t idleEvents = lags.size();
    put("events_idle", QString::number(idleEvents));

    // 3. Backups of the first machines, all asked at once.
    std::map<QString, qint64> asked;
    int accepted = 0;
    std::vector<QNetworkReply*> replies;
    const qint64 backupsFrom = now();
    for (int n = 1; n <= backups; ++n) {
        const QString name = QString("m%1").arg(n, 4, 10, QChar('0'));
        QNetworkRequest request(QUrl(api + "/api/machines/" + name + "/backup"));
        asked[name] = now();
        QNetworkReply* r = net.post(request, QByteArray());
        QObject::connect(r, &QNetworkReply::finished, [&accepted, r] {
            accepted += r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 202;
            r->deleteLater();
        });
    }
    put("backups_from_ms", QString::number(backupsFrom));
    while (int(finished.size()) < backups && now() - backupsFrom < 120000)
        wait(100);
    put("backups_to_ms", QString::number(now()));
    put("backups_accepted", QString::number(accepted));
    std::vector<double> took;
    int done = 0;
    for (const auto& [name, at] : asked) {
        const auto end = finished.find(name);
        if (end == finished.end()) continue;
        took.push_back((end->second - at) / 1000.0);
        const QString result = reports[name]["result"].toString();
        done += result == "done" || result == "unchanged";
        std::printf("backup=%s %.3f %s %s\n", qPrintable(name), (end->second - at) / 1000.0,
                    qPrintable(result), qPrintable(reports[name]["version"].toString()));
    }
    std::sort(took.begin(), took.end());
    put("backups_ended", QString::number(took.size()));
    put("backups_done", QString::number(done));
    put("backup_s_min", took.empty() ? "-" : QString::number(took.front(), 'f', 3));
    put("backup_s_median", QString::number(median(took), 'f', 3));
    put("backup_s_max", took.empty() ? "-" : QString::number(took.back(), 'f', 3));

    // 4. How late the events came, idle and under the backups.
    std::vector<double> idleLags(lags.begin(), lags.begin() + long(idleEvents));
    std::vector<double> busyLags(lags.begin() + long(idleEvents), lags.end());
    put("events_busy", QString::number(busyLags.size()));
    put("event_lag_ms_median", QString::number(median(lags), 'f', 1));
    put("event_lag_ms_max",
        QString::number(lags.empty() ? 0 : *std::max_element(lags.begin(), lags.end()), 'f', 1));
    put("event_lag_busy_ms_max",
        QString::number(busyLags.empty() ? 0 : *std::max_element(busyLags.begin(), busyLags.end()),
                        'f', 1));
    socket.close();
    return 0;
}
