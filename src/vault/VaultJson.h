#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vault/Vault.h"

namespace zorva::vault {

// The vault's records as JSON text: the one form that zorva-vault --json
// prints and that a service hands out, built here so that both match. Times
// are UTC in ISO 8601 ("2026-12-13T02:00:00Z"); ids are full.

// A JSON object written key by key, in order.
class JsonObject {
  public:
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& number(std::string_view key, std::int64_t value);
    JsonObject& flag(std::string_view key, bool value);
    JsonObject& null(std::string_view key);
    // value is JSON already: an object, an array.
    JsonObject& raw(std::string_view key, std::string_view value);
    std::string str() const { return body_ + "}"; }

  private:
    JsonObject& key(std::string_view key);
    std::string body_ = "{";
};

// Items that are JSON already, as an array.
std::string jsonArray(const std::vector<std::string>& items);
// The text as a JSON string, quotes included.
std::string jsonString(std::string_view text);
std::string isoTime(std::int64_t seconds);
// The time in strftime's format, in the local zone or in UTC.
std::string formatTime(std::int64_t seconds, const char* format, bool local);

std::string toJson(const Version& v);
std::string toJson(const Release& r);
// head, released, drift, lastBackup and its age in seconds.
std::string toJson(const MachineStatus& s);
// {"machine", "committed", "version"}
std::string toJson(const MachineName& machine, const Stored& stored);
// {"machine", "a", "b" (versions), "commentA", "commentB", "imageBytesA",
//  "imageBytesB", "differingBytes", "ranges": [{"offset", "length", "a", "b"}]}
std::string toJson(const MachineName& machine, const Comparison& c);
// {"machine", "versions": [...]}
std::string logJson(const MachineName& machine, const std::vector<Version>& versions);
// {"machines": [...], "drift": any machine drifts}
std::string statusJson(const std::vector<MachineStatus>& statuses);

} // namespace zorva::vault
