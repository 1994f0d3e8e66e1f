#include "web/QtWebPage.h"

#include <QFile>
#include <QRegularExpression>

// The page's resources live in a static library: registered by hand, since
// nothing else refers to them. (Q_INIT_RESOURCE stands outside namespaces.)
static void registerPage() {
    static const bool done = [] {
        Q_INIT_RESOURCE(page);
        return true;
    }();
    (void)done;
}

namespace QtWebPage {

namespace {

QByteArray typeOf(const QString& name) {
    if (name.endsWith(".html")) return "text/html; charset=utf-8";
    if (name.endsWith(".js")) return "text/javascript; charset=utf-8";
    if (name.endsWith(".css")) return "text/css; charset=utf-8";
    return "application/octet-stream";
}

} // namespace

void addSafetyHeaders(QHttpServerResponse& response) {
    response.setHeader("Content-Security-Policy",
                       "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                       "object-src 'none'; base-uri 'none'; form-action 'self'; "
                       "frame-ancestors 'none'");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Cache-Control", "no-store");
}

std::optional<QHttpServerResponse> file(const QString& path) {
    // Only the page's own files, at its top: no folders, no other resources.
    static const QRegularExpression Name("^[a-z]+\\.(html|js|css)$");
    const QString name = path == "/" ? QStringLiteral("index.html") : path.mid(1);
    if (!Name.match(name).hasMatch()) return std::nullopt;
    registerPage();
    QFile f(":/page/" + name);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QHttpServerResponse response(typeOf(name), f.readAll());
    addSafetyHeaders(response);
    return response;
}

} // namespace QtWebPage
