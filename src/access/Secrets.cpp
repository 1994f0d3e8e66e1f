/*
 * Wraps libsodium for the access code: Argon2id password hashes and decoys, random tokens, BLAKE2b
 * digests and a constant-time compare. Each function that calls libsodium calls ready() first.
 */
#include "access/Secrets.h"

#include <sodium.h>

#include "common/Error.h"

namespace zorva::access {

const HashCost InteractiveCost{crypto_pwhash_OPSLIMIT_INTERACTIVE,
                               crypto_pwhash_MEMLIMIT_INTERACTIVE};
const HashCost LeastCost{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};

namespace {

// sodium_init is idempotent and safe from any thread; it picks the fastest
// implementations and seeds the generator.
void ready() {
    // The function-local static is initialised once, even when first calls run at the same time.
    // If initialisation failed, every call throws.
    static const bool initialised = sodium_init() >= 0;
    if (!initialised) throw Error(err::DeviceIo, "access", "libsodium cannot be initialised");
}

} // namespace

std::string hashPassword(std::string_view password, HashCost cost) {
    ready();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.ops, cost.memBytes,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw Error(err::DeviceIo, "access", "not enough memory to hash a password");
    // libsodium writes a NUL-terminated string into out, and the std::string is built up to that
    // NUL.
    return out;
}

bool verifyPassword(const std::string& hash, std::string_view password) {
    ready();
    // A text too long for the string form, or not starting with "$argon2id$", is refused before
    // libsodium reads it.
    if (hash.size() >= crypto_pwhash_STRBYTES || hash.rfind("$argon2id$", 0) != 0) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

namespace {

std::string base64(const unsigned char* bytes, std::size_t size, int variant) {
    // The encoded length includes a terminating zero.
    std::string out(sodium_base64_encoded_len(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, variant);
    out.pop_back(); // the terminating zero
    return out;
}

} // namespace

std::string decoyHash(HashCost cost) {
    ready();
    unsigned char salt[crypto_pwhash_SALTBYTES];
    unsigned char result[32];
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(result, sizeof result);
    const int v = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    // m is in KiB: 64 MiB gives m=65536.
    return "$argon2id$v=19$m=" + std::to_string(cost.memBytes / 1024) +
           ",t=" + std::to_string(cost.ops) + ",p=1$" + base64(salt, sizeof salt, v) + '$' +
           base64(result, sizeof result, v);
}

bool hashHasCost(const std::string& hash, HashCost cost) {
    ready();
    // needs_rehash gives 0 only for a well-formed hash of exactly these limits, 1 for other limits
    // and -1 for a malformed text.
    return crypto_pwhash_str_needs_rehash(hash.c_str(), cost.ops, cost.memBytes) == 0;
}

std::string randomToken(std::size_t bytes) {
    ready();
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    // 32 bytes give 43 characters, all of them accepted by cookieValue. The raw bytes are wiped
    // afterwards.
    std::string out = base64(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                             sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(raw.data(), raw.size());
    return out;
}

std::string digest(std::string_view secret) {
    ready();
    unsigned char hash[32];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(secret.data()),
                       secret.size(), nullptr, 0);
    char hex[2 * sizeof hash + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

bool sameSecret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace zorva::access
