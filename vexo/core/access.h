// Access records of a database: the owner's password kept as a salted PBKDF2-HMAC-SHA256 hash, so
// that the file never holds the password itself.
#pragma once

#include <string>

namespace vexo::db {

// A new record "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" for `password` with a fresh
// random salt. Empty on failure of the random source.
std::string make_password_record(const std::string& password);
// True when `password` matches `record` (constant-time comparison). Successful checks are
// remembered for the process (as a digest, never the password), so that a database opened again
// and again does not pay the key derivation each time.
bool check_password(const std::string& record, const std::string& password);

}  // namespace vexo::db
