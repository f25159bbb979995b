// The digests over OpenSSL 3's one-shot functions.
#include "platform/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/Exceptions.h"

namespace pelicore::digest {

namespace {

// OpenSSL takes unsigned char pointers, so these overloads let the same bytes be read or written
// in place.
const unsigned char* Bytes(std::string_view S) { return reinterpret_cast<const unsigned char*>(S.data()); }
unsigned char* Bytes(std::string& S) { return reinterpret_cast<unsigned char*>(S.data()); }

// Every library failure becomes Exception carrying the step's name, e.g. "Cryptographic library
// failure: PBKDF2".
[[noreturn]] void Fail(const char* What) { throw Exception(std::string("Cryptographic library failure: ") + What); }

// HMAC and PBKDF2 take lengths as int, so a size above INT_MAX throws rather than being cast to a
// different length.
int IntLength(std::size_t Size, const char* What) {
  if (Size > static_cast<std::size_t>(INT_MAX)) Fail(What);
  return static_cast<int>(Size);
}

// Out starts at the digest's full size (16 bytes for MD5, 32 for SHA-256) and is trimmed to the
// length EVP_Digest reports writing.
std::string Digest(const EVP_MD* Md, std::string_view Data, const char* What) {
  std::string Out(static_cast<std::size_t>(EVP_MD_get_size(Md)), '\0');
  unsigned int Length = 0;
  if (EVP_Digest(Data.data(), Data.size(), Bytes(Out), &Length, Md, nullptr) != 1) Fail(What);
  Out.resize(Length);
  return Out;
}

// HMAC signals failure by returning a null pointer, hence the negated test. Only the key's length
// is narrowed to int here.
std::string Hmac(const EVP_MD* Md, std::string_view Key, std::string_view Data, const char* What) {
  std::string Out(static_cast<std::size_t>(EVP_MD_get_size(Md)), '\0');
  unsigned int Length = 0;
  if (!HMAC(Md, Key.data(), IntLength(Key.size(), What), Bytes(Data), Data.size(), Bytes(Out), &Length)) Fail(What);
  Out.resize(Length);
  return Out;
}

}  // namespace

std::string Md5(std::string_view Data) { return Digest(EVP_md5(), Data, "MD5"); }
std::string Sha256(std::string_view Data) { return Digest(EVP_sha256(), Data, "SHA-256"); }

std::string HmacMd5(std::string_view Key, std::string_view Data) { return Hmac(EVP_md5(), Key, Data, "HMAC-MD5"); }
std::string HmacSha256(std::string_view Key, std::string_view Data) {
  return Hmac(EVP_sha256(), Key, Data, "HMAC-SHA-256");
}

std::string Pbkdf2Sha256(std::string_view Password, std::string_view Salt, std::uint32_t Iterations,
                         std::size_t Length) {
  const char* What = "PBKDF2";
  // Zero iterations, or more than an int holds, fail before any work is done, since the count is
  // passed on as int.
  if (Iterations < 1 || Iterations > static_cast<std::uint32_t>(INT_MAX)) Fail(What);
  std::string Out(Length, '\0');
  if (PKCS5_PBKDF2_HMAC(Password.data(), IntLength(Password.size(), What), Bytes(Salt), IntLength(Salt.size(), What),
                        static_cast<int>(Iterations), EVP_sha256(), IntLength(Length, What), Bytes(Out)) != 1)
    Fail(What);
  return Out;
}

std::string RandomBytes(std::size_t Count) {
  std::string Out(Count, '\0');
  if (RAND_bytes(Bytes(Out), IntLength(Count, "random bytes")) != 1) Fail("random bytes");
  return Out;
}

// Each byte becomes two digits, high nibble first: 0x3A gives "3a".
std::string ToHex(std::string_view Bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string Out;
  Out.reserve(Bytes.size() * 2);
  for (const char C : Bytes) {
    const auto B = static_cast<unsigned char>(C);
    Out += kDigits[B >> 4];
    Out += kDigits[B & 0x0f];
  }
  return Out;
}

// Different lengths return false at once. For equal lengths, CRYPTO_memcmp reads every byte.
bool SameBytes(std::string_view A, std::string_view B) {
  return A.size() == B.size() && CRYPTO_memcmp(A.data(), B.data(), A.size()) == 0;
}

// Secret is overwritten before clear(), since clear() alone leaves the old bytes in the string's
// buffer.
void Wipe(std::string& Secret) {
  if (!Secret.empty()) OPENSSL_cleanse(Secret.data(), Secret.size());
  Secret.clear();
}

}  // namespace pelicore::digest
