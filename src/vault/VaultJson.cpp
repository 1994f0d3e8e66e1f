/*
 * Turns the vault's records into JSON text by building strings, with no JSON library. JsonObject
 * grows a body that starts as "{", and every typed setter first writes its key through key(),
 * which puts in the comma between pairs. str() closes the object without changing the body. Nested
 * values are finished strings spliced in with raw(), and jsonArray joins such strings, so a status
 * embeds the JSON of its head version and its release. Every time passes through isoTime and is
 * written as UTC.
 */
#include "vault/VaultJson.h"

#include <cstdio>
#include <ctime>

namespace zorva::vault {

JsonObject& JsonObject::key(std::string_view key) {
    // body_ starts as "{", so a size above 1 means a pair is already written. After text("a", "x")
    // the body is {"a":"x", and the next key gets a leading comma. Keys are escaped like values,
    // and a duplicate key is written twice.
    if (body_.size() > 1) body_ += ',';
    body_ += jsonString(key);
    body_ += ':';
    return *this;
}

JsonObject& JsonObject::text(std::string_view k, std::string_view value) {
    key(k).body_ += jsonString(value);
    return *this;
}

JsonObject& JsonObject::number(std::string_view k, std::int64_t value) {
    key(k).body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::flag(std::string_view k, bool value) {
    key(k).body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::null(std::string_view k) {
    key(k).body_ += "null";
    return *this;
}

// The value goes in unescaped, so the caller must hand over complete JSON.
JsonObject& JsonObject::raw(std::string_view k, std::string_view value) {
    key(k).body_ += value;
    return *this;
}

std::string jsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    // The same comma rule as key(): out starts as "[", so an empty list gives [].
    for (const std::string& item : items)
        out += (out.size() > 1 ? "," : "") + item;
    return out + "]";
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    char escape[8];
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            // The cast keeps bytes above 0x7f, which are negative where char is signed, from being
            // taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string formatTime(std::int64_t seconds, const char* format, bool local) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // localtime_r and gmtime_r are the POSIX reentrant forms: they fill the local tm rather than a
    // shared static one.
    if (local)
        localtime_r(&t, &tm);
    else
        gmtime_r(&t, &tm);
    char text[64];
    // strftime returns 0 when the result and its terminator do not fit in 64 characters, and the
    // time then becomes an empty string.
    return std::strftime(text, sizeof text, format, &tm) ? text : "";
}

std::string isoTime(std::int64_t seconds) {
    return formatTime(seconds, "%Y-%m-%dT%H:%M:%SZ", false);
}

std::string toJson(const Version& v) {
    std::vector<std::string> releases;
    // Release numbers become a JSON array of numbers: releases {1, 3} give [1,3].
    for (const int n : v.releases)
        releases.push_back(std::to_string(n));
    return JsonObject()
        .text("id", v.id)
        .text("time", isoTime(v.time))
        .text("action", v.action)
        .text("machine", v.machine)
        .text("port", v.port)
        .text("user", v.user)
        .text("host", v.host)
        .text("reason", v.reason)
        .text("sha256", v.sha256)
        .text("comment", v.comment)
        .raw("releases", jsonArray(releases))
        .str();
}

std::string toJson(const Release& r) {
    return JsonObject()
        .number("number", r.number)
        .text("id", r.versionId)
        .text("time", isoTime(r.time))
        .text("user", r.user)
        .text("host", r.host)
        .text("reason", r.reason)
        .str();
}

std::string toJson(const MachineStatus& s) {
    JsonObject o;
    o.text("machine", s.machine).raw("head", toJson(s.head));
    // A missing release is written as null rather than left out, so every status has the same
    // keys.
    if (s.released)
        o.raw("released", toJson(*s.released));
    else
        o.null("released");
    o.flag("drift", s.drift);
    // The age is the status time minus the backup time: now 1000 and lastBackup 400 give 600.
    if (s.lastBackup)
        o.text("lastBackup", isoTime(*s.lastBackup))
            .number("lastBackupAgeSeconds", s.now - *s.lastBackup);
    else
        o.null("lastBackup").null("lastBackupAgeSeconds");
    return o.str();
}

std::string toJson(const MachineName& machine, const Stored& stored) {
    return JsonObject()
        .text("machine", machine.str())
        .flag("committed", stored.committed)
        .raw("version", toJson(stored.version))
        .str();
}

std::string toJson(const MachineName& machine, const Comparison& c) {
    std::vector<std::string> ranges;
    // Each changed range is an object of its own; offsets and lengths are cast to fit number().
    for (const ChangedRange& r : c.ranges)
        ranges.push_back(JsonObject()
                             .number("offset", static_cast<std::int64_t>(r.offset))
                             .number("length", static_cast<std::int64_t>(r.length))
                             .text("a", r.a)
                             .text("b", r.b)
                             .str());
    return JsonObject()
        .text("machine", machine.str())
        .raw("a", toJson(c.a))
        .raw("b", toJson(c.b))
        .text("commentA", c.commentA)
        .text("commentB", c.commentB)
        .number("imageBytesA", static_cast<std::int64_t>(c.imageBytesA))
        .number("imageBytesB", static_cast<std::int64_t>(c.imageBytesB))
        .number("differingBytes", static_cast<std::int64_t>(c.differingBytes))
        .raw("ranges", jsonArray(ranges))
        .str();
}

std::string logJson(const MachineName& machine, const std::vector<Version>& versions) {
    std::vector<std::string> items;
    for (const Version& v : versions)
        items.push_back(toJson(v));
    return JsonObject().text("machine", machine.str()).raw("versions", jsonArray(items)).str();
}

std::string statusJson(const std::vector<MachineStatus>& statuses) {
    std::vector<std::string> items;
    // The top-level drift is true when any machine drifts, and false for an empty list.
    bool drift = false;
    for (const MachineStatus& s : statuses) {
        items.push_back(toJson(s));
        drift = drift || s.drift;
    }
    return JsonObject().raw("machines", jsonArray(items)).flag("drift", drift).str();
}

} // namespace zorva::vault
