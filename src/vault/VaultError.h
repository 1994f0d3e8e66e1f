#pragma once

#include <string>

namespace zorva::vault {

// The vault's failures are the program's one error type (zorva::Error) with
// source "vault" and one of these numbers, which the front ends turn into
// their exit statuses. Every description names the vault or the input that
// failed.
inline constexpr const char* Source = "vault";
// A machine name, revision, action or text refused before the vault is touched.
inline constexpr int BadInput = 9101;
// No such machine, version or release in the vault.
inline constexpr int NotFound = 9102;
// The vault cannot be made, opened, read or written.
inline constexpr int Failed = 9103;
// The remote did not take a push; the vault itself is as it was.
inline constexpr int PushFailed = 9104;

[[noreturn]] void fail(int number, const std::string& description);

} // namespace zorva::vault
