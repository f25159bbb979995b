#pragma once
// Message digests, keyed digests, password-based key derivation and random
// bytes, for the proofs of a password that a login sends instead of the
// password itself. Inputs and results are bytes in std::string; a failure of
// the cryptographic library throws Exception (it does not happen with valid
// arguments, but is never ignored).
//
// Results that derive from a password are as secret as the password: callers
// Wipe them once used and never log or report them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelicore::digest {

// The 16-byte MD5 and the 32-byte SHA-256 of Data.
std::string Md5(std::string_view Data);
std::string Sha256(std::string_view Data);

// HMAC (RFC 2104) with MD5 (16 bytes) and with SHA-256 (32 bytes).
std::string HmacMd5(std::string_view Key, std::string_view Data);
std::string HmacSha256(std::string_view Key, std::string_view Data);

// PBKDF2 (RFC 8018) with HMAC-SHA-256: Length bytes derived from Password
// and Salt in Iterations rounds (at least 1). Its cost grows with
// Iterations; callers bound the count they accept from a peer.
std::string Pbkdf2Sha256(std::string_view Password, std::string_view Salt, std::uint32_t Iterations,
                         std::size_t Length);

// Count bytes from the cryptographic random generator; throws when it
// cannot deliver (never a weaker source in its place).
std::string RandomBytes(std::size_t Count);

// Lower-case hexadecimal form of Bytes.
std::string ToHex(std::string_view Bytes);

// Whether A and B hold the same bytes, in a time that does not depend on
// where they differ (for comparing a proof received with the one expected).
bool SameBytes(std::string_view A, std::string_view B);

// Overwrites Secret's bytes in a way the compiler cannot drop, then empties it.
void Wipe(std::string& Secret);

}  // namespace pelicore::digest
