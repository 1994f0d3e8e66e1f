#include "vault/Record.h"

#include <map>

#include "vault/Git.h"
#include "vault/VaultError.h"

namespace zorva::vault {

namespace {

std::string required(std::string_view field, std::string_view text, std::size_t maxBytes) {
    std::string checked = checkedText(field, text, maxBytes);
    if (checked.empty()) fail(BadInput, "the " + std::string(field) + " is empty");
    return checked;
}

// A name and an address in a commit's author: git refuses angle brackets there.
std::string who(std::string_view field, std::string_view text, std::size_t maxBytes) {
    std::string checked = required(field, text, maxBytes);
    if (checked.find_first_of("<>") != std::string::npos)
        fail(BadInput, "the " + std::string(field) + " '" + checked + "' holds '<' or '>'");
    return checked;
}

// The comment as the first line and its trailer carry it: git trims a
// trailer's value, so the first line does the same.
std::string shownComment(std::string_view comment) {
    std::string shown = printable(comment);
    shown.erase(0, shown.find_first_not_of(' '));
    return shown;
}

// A message: the first line, ": " and the comment where there is one, a
// blank line, and a trailer for each value that is not empty.
using Trailers = std::initializer_list<std::pair<std::string_view, std::string_view>>;
std::string withTrailers(std::string message, std::string_view comment, Trailers trailers) {
    if (!comment.empty()) message.append(": ").append(comment);
    message += "\n\n";
    for (const auto& [key, value] : trailers)
        if (!value.empty()) message.append(key).append(": ").append(value).append("\n");
    return message;
}

// The message's trailers, as git reads them; the last of a key wins.
std::map<std::string, std::string> trailers(std::string_view message) {
    std::map<std::string, std::string> out;
    // libgit2 wants a C string: a zero byte ends the message for git too.
    const std::string text(message.substr(0, message.find('\0')));
    git::init();
    git_message_trailer_array array{};
    if (git_message_trailers(&array, text.c_str()) == 0) {
        for (std::size_t i = 0; i < array.count; ++i)
            out[array.trailers[i].key] = printable(array.trailers[i].value);
    }
    git_message_trailer_array_free(&array);
    return out;
}

std::string take(std::map<std::string, std::string>& t, const std::string& key) {
    const auto it = t.find(key);
    return it == t.end() ? std::string() : it->second;
}

} // namespace

StoreInfo checkedStoreInfo(const StoreInfo& info) {
    StoreInfo c;
    if (actionName(info.action).empty()) fail(BadInput, "the action is none of the four");
    c.action = info.action;
    c.port = checkedText("port", info.port, MaxPort);
    c.user = who("user", info.user, MaxUser);
    c.host = who("host", info.host, MaxHost);
    c.reason = checkedText("reason", info.reason, MaxReason);
    return c;
}

ReleaseInfo checkedReleaseInfo(const ReleaseInfo& info) {
    ReleaseInfo c;
    c.user = who("user", info.user, MaxUser);
    c.host = who("host", info.host, MaxHost);
    c.reason = required("reason", info.reason, MaxReason);
    return c;
}

std::string versionMessage(const MachineName& machine, const StoreInfo& info,
                           std::string_view comment, std::string_view sha256) {
    const std::string shown = shownComment(comment);
    return withTrailers(std::string(actionName(info.action)) + " " + machine.str(), shown,
                        {{"Action", actionName(info.action)},
                         {"Machine", machine.str()},
                         {"Port", info.port},
                         {"User", info.user},
                         {"Host", info.host},
                         {"SHA-256", sha256},
                         {"Comment", shown},
                         {"Reason", info.reason}});
}

void readVersionMessage(std::string_view message, Version& v) {
    auto t = trailers(message);
    v.action = take(t, "Action");
    v.machine = take(t, "Machine");
    v.port = take(t, "Port");
    v.user = take(t, "User");
    v.host = take(t, "Host");
    v.sha256 = take(t, "SHA-256");
    v.comment = take(t, "Comment");
    v.reason = take(t, "Reason");
}

std::string releaseMessage(const MachineName& machine, int number, const ReleaseInfo& info,
                           std::string_view comment) {
    const std::string n = std::to_string(number);
    return withTrailers("release " + n + " of " + machine.str(), shownComment(comment),
                        {{"Machine", machine.str()},
                         {"Release", n},
                         {"User", info.user},
                         {"Host", info.host},
                         {"Reason", info.reason}});
}

void readReleaseMessage(std::string_view message, Release& r) {
    auto t = trailers(message);
    r.user = take(t, "User");
    r.host = take(t, "Host");
    r.reason = take(t, "Reason");
}

} // namespace zorva::vault
