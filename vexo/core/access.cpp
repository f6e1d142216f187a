#include "vexo/core/access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

namespace vexo::db {
namespace {

// Iterations of the key derivation: about 10 ms on a desktop core, paid once per process and
// database owner thanks to the cache below.
constexpr int kIterations = 20000;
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

bool unhex(const std::string& s, std::vector<unsigned char>& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned v;
        if (std::sscanf(s.c_str() + i, "%2x", &v) != 1) return false;
        out.push_back(static_cast<unsigned char>(v));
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
    std::string both = record + '\0' + password;
    EVP_Digest(both.data(), both.size(), md, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), len);
}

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
    return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + hex(salt.data(), salt.size()) +
           "$" + hex(hash, kHashBytes);
}

bool check_password(const std::string& record, const std::string& password) {
    std::string key = cache_key(record, password);
    {
        std::lock_guard lock(cache_mutex);
        if (verified().count(key)) return true;
    }
    // Parse "pbkdf2-sha256$iter$salt$hash".
    size_t a = record.find('$'), b = record.find('$', a + 1), c = record.find('$', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return false;
    if (record.compare(0, a, "pbkdf2-sha256") != 0) return false;
    int iterations = std::atoi(record.substr(a + 1, b - a - 1).c_str());
    std::vector<unsigned char> salt, want;
    if (iterations < 1 || iterations > 10000000 || !unhex(record.substr(b + 1, c - b - 1), salt) ||
        !unhex(record.substr(c + 1), want) || want.size() != kHashBytes)
        return false;
    unsigned char got[kHashBytes];
    if (!derive(password, salt, iterations, got) || CRYPTO_memcmp(got, want.data(), kHashBytes) != 0)
        return false;
    std::lock_guard lock(cache_mutex);
    verified().insert(key);
    return true;
}

}  // namespace vexo::db
