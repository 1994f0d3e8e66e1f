#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fleet/Fleet.h"

namespace zorva::api {

// A request to the service's API, as the front end took it from HTTP.
struct Request {
    std::string method; // GET, POST, ...
    std::string path;   // decoded: /api/machines/grinder3
    std::map<std::string, std::string> query;
    // The body: a JSON object whose values are all strings, taken apart;
    // bodyError says why a body that is not one was refused.
    std::map<std::string, std::string> fields;
    std::string bodyError;
    std::size_t bodyBytes = 0;
    // Who asks, as the gate let the request through (web/QtWebGate); empty:
    // the service's own account.
    std::string user;
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    // For a program: the name it is offered to be saved under.
    std::string fileName;
};

// The API's routes, in one place: every request comes in through handle,
// once the gate before it (access/, web/QtWebGate) has checked its host,
// origin, session and role. Names and revisions go to the fleet and the
// vault as the text they are and are checked there; nothing from a request
// becomes a path or a ref.
//
//   GET  /api/machines                              every machine's state
//   GET  /api/machines/NAME                         one machine's
//   GET  /api/machines/NAME/versions                its versions, newest first
//   GET  /api/machines/NAME/versions/REV            one version (?format=r74: its program)
//   GET  /api/machines/NAME/versions/REV/program    a version's program, as a .R74 file
//   GET  /api/machines/NAME/compare?a=REV&b=REV     two versions compared
//   POST /api/machines/NAME/backup                  back it up now
//   POST /api/machines/NAME/send                    {"revision": REV}, released by default
//   POST /api/machines/NAME/release                 {"revision": REV, "reason": TEXT}
//   POST /api/backup-all                            every machine, a few at a time
//   GET  /api/events                                a WebSocket of every event (the front end's)
class Api {
  public:
    static constexpr std::size_t MaxBodyBytes = 64 * 1024;
    // Where the events' WebSocket is served.
    static constexpr const char* EventsPath = "/api/events";

    explicit Api(fleet::Fleet& fleet) : fleet_(fleet) {}

    // Answers the request, at once or once the vault has answered.
    void handle(const Request& request, std::function<void(Response)> reply);

  private:
    void route(const Request& request, const std::vector<std::string>& path,
               const std::function<void(Response)>& reply);

    fleet::Fleet& fleet_;
};

// The HTTP status of a fleet's answer, and the answer as a response.
int httpStatus(fleet::Answer::Kind kind);
Response toResponse(const fleet::Answer& answer);
// An error as the API gives it: {"error": why}.
Response errorResponse(int status, const std::string& why);

} // namespace zorva::api
