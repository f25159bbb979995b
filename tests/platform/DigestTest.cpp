// The digests on published test vectors, and the random source.
#include "platform/Digest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Exceptions.h"

namespace pelicore::digest {
namespace {

std::string Unhex(const std::string& Hex) {
  std::string Out;
  for (std::size_t I = 0; I + 1 < Hex.size(); I += 2)
    Out += static_cast<char>(std::stoi(Hex.substr(I, 2), nullptr, 16));
  return Out;
}

TEST(Digest, PublishedVectors) {
  // RFC 1321, FIPS 180-2, RFC 2104, RFC 4231 (test case 2)
  EXPECT_EQ(ToHex(Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ToHex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ToHex(HmacMd5("Jefe", "what do ya want for nothing?")), "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(ToHex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first (RFC 4231, test case 6).
  EXPECT_EQ(ToHex(HmacSha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Digest, Pbkdf2Sha256Vectors) {
  EXPECT_EQ(ToHex(Pbkdf2Sha256("password", "salt", 1, 32)),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_EQ(ToHex(Pbkdf2Sha256("password", "salt", 4096, 32)),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
  EXPECT_THROW(Pbkdf2Sha256("password", "salt", 0, 32), Exception);
}

TEST(Digest, RandomBytesDiffer) {
  const std::string A = RandomBytes(24), B = RandomBytes(24);
  EXPECT_EQ(A.size(), 24u);
  EXPECT_NE(A, B);
}

TEST(Digest, SameBytesComparesWholeValues) {
  EXPECT_TRUE(SameBytes(Unhex("00ff10"), Unhex("00ff10")));
  EXPECT_FALSE(SameBytes(Unhex("00ff10"), Unhex("00ff11")));
  EXPECT_FALSE(SameBytes(Unhex("00ff10"), Unhex("00ff")));  // a prefix is not the value
  EXPECT_FALSE(SameBytes("", "x"));
}

}  // namespace
}  // namespace pelicore::digest
