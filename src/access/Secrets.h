#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorva::access {

// What a password hash costs: libsodium's Argon2id limits. The service uses
// Interactive; tests use the least that libsodium takes.
struct HashCost {
    unsigned long long ops;
    std::size_t memBytes;
};
extern const HashCost InteractiveCost; // 2 passes over 64 MiB: about 0.1 s a hash
extern const HashCost LeastCost;

// A salted, slow hash of the password in libsodium's string form
// ($argon2id$v=19$m=...,t=...,p=...$salt$hash), which holds its own cost.
// Raises Error when libsodium cannot have the memory.
std::string hashPassword(std::string_view password, HashCost cost = InteractiveCost);
// True when the password is the one the hash was made from. Any other hash
// text (empty, damaged, another scheme) is false. Safe on any thread.
bool verifyPassword(const std::string& hash, std::string_view password);
// A well-formed hash of that cost that no password matches (a random salt and
// result, nothing computed): verified against for an unknown user, it takes
// as long as a real one.
std::string decoyHash(HashCost cost = InteractiveCost);
// True when the hash is well formed and made at this cost.
bool hashHasCost(const std::string& hash, HashCost cost);

// bytes random bytes from libsodium, as URL-safe base64 without padding:
// fit for a cookie, a header and a URL.
std::string randomToken(std::size_t bytes = 32);
// A digest of a secret that is kept or looked up instead of the secret
// itself: BLAKE2b-256, as 64 lower-case hex digits.
std::string digest(std::string_view secret);
// True when both are the same text, compared in constant time for texts of
// the same length.
bool sameSecret(std::string_view a, std::string_view b);

} // namespace zorva::access
