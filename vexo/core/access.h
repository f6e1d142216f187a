// Access records of a database: the owner's password kept as a salted PBKDF2-HMAC-SHA256 hash, so
// that the file never holds the password itself.
#pragma once

#include <string>

namespace vexo::db {

// Iterations of the key derivation that a record may ask for. A record comes from the file, and
// each check pays for its iterations (about 0.4 s at this bound on a desktop core), so a crafted
// file could otherwise make every open slow.
constexpr int kMaxPasswordIterations = 1000000;

// A new record "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" for `password` with a fresh
// random salt. Empty on failure of the random source.
std::string make_password_record(const std::string& password);

enum class Access { Granted, Refused, Damaged };
// Whether `password` matches `record` (constant-time comparison). A record that is not of the
// form above, or asks for more than kMaxPasswordIterations, is Damaged with `damage` saying what
// is wrong. Successful checks are remembered for the process (as a digest, never the password),
// so that a database opened again and again does not pay the key derivation each time.
Access check_password(const std::string& record, const std::string& password, std::string& damage);

}  // namespace vexo::db
