#pragma once

#include <QHttpServerResponse>
#include <QString>

#include <optional>

// The page's files, compiled into the program (page.qrc): nothing is read
// from disk or fetched from elsewhere. Every answer carries the headers that
// keep the page to itself: no script, style or connection but its own, no
// frame around it, no guessing of types.
namespace QtWebPage {

// The file a path names ("/" is index.html); nullopt for any other path.
std::optional<QHttpServerResponse> file(const QString& path);

// The headers every answer of the service carries, the page's and the API's.
void addSafetyHeaders(QHttpServerResponse& response);

} // namespace QtWebPage
