/*
 * Makes and checks the password records of a database. A new record is derived from a random salt
 * and the password. A check first splits the record and validates its parts, then looks for a
 * digest of record and password among the pairs that already matched in this process, and only on
 * a miss runs the slow derivation. The set of matched pairs is shared by both paths and guarded by
 * one mutex.
 */
#include "vexo/core/access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace vexo::db {
namespace {

// Iterations of the key derivation: about 10 ms on a desktop core, paid once per process and
// database owner thanks to the cache below.
constexpr int kIterations = 20000;
// In the record each byte takes two hex digits, so a new salt fills 32 characters and the hash 64.
constexpr size_t kSaltBytes = 16, kHashBytes = 32;

std::string hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Takes digits of either case, "7f" giving 7 * 16 + 15 = 127. Empty text succeeds with no bytes,
// so the caller has to check the length; after a failure `out` may hold the bytes read so far.
bool unhex(const std::string& s, std::vector<unsigned char>& out) {
    if (s.size() % 2) return false;
    out.clear();
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(),
                             static_cast<int>(kHashBytes), out) == 1;
}

// Digest of (record, password) for the cache of successful checks.
std::string cache_key(const std::string& record, const std::string& password) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // The zero byte keeps the two parts apart: without it, moving characters from the end of one
    // to the start of the other would give the same digest.
    std::string both = record + '\0' + password;
    EVP_Digest(both.data(), both.size(), md, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), len);
}

// Hold this mutex for every use of the set that verified() returns; the function itself does not
// lock.
std::mutex cache_mutex;
std::set<std::string>& verified() {
    static std::set<std::string> s;
    return s;
}

}  // namespace

std::string make_password_record(const std::string& password) {
    std::vector<unsigned char> salt(kSaltBytes);
    unsigned char hash[kHashBytes];
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
    if (!derive(password, salt, kIterations, hash)) return {};
    std::string record = "pbkdf2-sha256$" + std::to_string(kIterations) + "$" +
                         hex(salt.data(), salt.size()) + "$" + hex(hash, kHashBytes);
    // A database created here is usually opened next (an import fills the file it made): the
    // record is known to match, so that open need not derive the key again.
    std::lock_guard lock(cache_mutex);
    verified().insert(cache_key(record, password));
    return record;
}

namespace {

// The parts of "pbkdf2-sha256$iterations$salt$hash"; false with `damage` set when malformed.
bool parse_record(const std::string& record, int& iterations, std::vector<unsigned char>& salt,
                  std::vector<unsigned char>& hash, std::string& damage) {
    // With the 16-byte salt of a new record and 20000 iterations, a = 13, b = 19 and c = 52. A
    // failed search makes the next one start at 0 again (npos + 1), so c can be found although b
    // was not; hence all three are tested.
    size_t a = record.find('$'), b = record.find('$', a + 1), c = record.find('$', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos ||
        record.compare(0, a, "pbkdf2-sha256") != 0) {
        damage = "it is not a pbkdf2-sha256 password record";
        return false;
    }
    std::string count = record.substr(a + 1, b - a - 1);
    // Nine digits at most keep atoi within an int before the value is compared with the bound.
    if (count.empty() || count.size() > 9 ||
        count.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(count.c_str()) < 1 || std::atoi(count.c_str()) > kMaxPasswordIterations) {
        damage = "its password hash asks for " + count + " iterations; at most " +
                 std::to_string(kMaxPasswordIterations) + " are accepted";
        return false;
    }
    iterations = std::atoi(count.c_str());
    // The hash must have exactly kHashBytes bytes because check_password compares that many.
    if (!unhex(record.substr(b + 1, c - b - 1), salt) || salt.size() < 8 || salt.size() > 64 ||
        !unhex(record.substr(c + 1), hash) || hash.size() != kHashBytes) {
        damage = "its salt or hash is not hexadecimal of the right length";
        return false;
    }
    return true;
}

}  // namespace

Access check_password(const std::string& record, const std::string& password, std::string& damage) {
    int iterations = 0;
    std::vector<unsigned char> salt, want;
    if (!parse_record(record, iterations, salt, want, damage)) return Access::Damaged;
    std::string key = cache_key(record, password);
    {
        std::lock_guard lock(cache_mutex);
        if (verified().count(key)) return Access::Granted;
    }
    unsigned char got[kHashBytes];
    // The derivation runs outside the lock, so other threads need not wait for it. Two threads may
    // derive the same pair at once; the second insert then changes nothing. A failed derivation
    // counts as a refusal, and refusals are not remembered.
    if (!derive(password, salt, iterations, got) || CRYPTO_memcmp(got, want.data(), kHashBytes) != 0)
        return Access::Refused;
    std::lock_guard lock(cache_mutex);
    verified().insert(key);
    return Access::Granted;
}

}  // namespace vexo::db
