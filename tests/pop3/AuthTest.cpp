// The login messages on the RFCs' own examples, and what they refuse to take
// from a server.
#include "pop3/Pop3Auth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelicore::pop3 {
namespace {

// The first four cases end with two, one, none and two '=' padding characters. The last covers the
// '+' and '/' characters of the alphabet.
TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
  struct Case {
    const char* Bytes;
    const char* Text;
  };
  for (const Case& C : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"\xfb\xff", "+/8="}}) {
    EXPECT_EQ(Base64Encode(C.Bytes), C.Text);
    // Decoding must overwrite the preset text, setting it to empty for empty input.
    std::string Decoded = "unchanged";
    EXPECT_TRUE(Base64Decode(C.Text, Decoded)) << C.Text;
    EXPECT_EQ(Decoded, C.Bytes);
  }
}

// Refused inputs: missing, extra or misplaced padding, data after padding, line ends, spaces, the
// '-' character, unused bits left nonzero, and text longer than kMaxChallengeLength.
TEST(Base64, RefusesWhatIsNotStrictBase64) {
  for (const std::string& Text :
       std::vector<std::string>{"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v\r\n", "Zm 9", "Zm9-", "Zh==", "Zm9=", "=Zm9",
                                std::string(kMaxChallengeLength + 4, 'A')}) {
    // A refusal leaves the output exactly as it was.
    std::string Bytes = "unchanged";
    EXPECT_FALSE(Base64Decode(Text, Bytes)) << Text;
    EXPECT_EQ(Bytes, "unchanged");
  }
}

TEST(Apop, Rfc1939Example) {
  const std::string Stamp = ApopTimestamp("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n");
  EXPECT_EQ(Stamp, "<1896.697170952@dbc.mtview.ca.us>");
  // Per RFC 1939, the response is the user name and the hex MD5 of the timestamp followed by the
  // password.
  EXPECT_EQ(ApopCommand("mrose", Stamp, "tanstaaf"), "APOP mrose c4c9334bac560ecc979e58001b3e22fb");
}

// No timestamp is taken without angle brackets, without an '@', without a closing bracket, with a
// blank inside, or when it is too long.
TEST(Apop, TimestampOnlyWhenTheGreetingHasOne) {
  for (const std::string& Greeting :
       std::vector<std::string>{"+OK ready\r\n", "+OK <no-at-sign>\r\n", "+OK <a@b\r\n", "+OK <a b@c>\r\n",
                                "+OK <a@b" + std::string(600, 'x') + ">\r\n"})
    EXPECT_EQ(ApopTimestamp(Greeting), "") << Greeting;
  // With two candidates, the first is used.
  EXPECT_EQ(ApopTimestamp("+OK ready <1.2@host> <3.4@other>\r\n"), "<1.2@host>");
}

TEST(CramMd5, Rfc2195Example) {
  std::string Challenge;
  // The challenge arrives Base64-encoded. The response is the user name, a space and the hex
  // HMAC-MD5 keyed with the password, then Base64-encoded for the wire.
  ASSERT_TRUE(Base64Decode("PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+", Challenge));
  const std::string Response = CramMd5Response("tim", "tanstaaftanstaaf", Challenge);
  EXPECT_EQ(Response, "tim b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_EQ(Base64Encode(Response), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

// RFC 7677, section 3.
constexpr const char* kClientNonce = "rOprNGfwEbeRWgbNEkqO";
// The server's nonce must begin with the client's and extend it. s is the Base64 salt and i the
// iteration count.
constexpr const char* kServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
constexpr const char* kClientFinal =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr const char* kServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// Calls go in order: ClientFirst, then Answer with the server's first message and the password,
// which fills the client's final message, then Verify on the server's final message.
TEST(ScramSha256, Rfc7677Example) {
  ScramSha256 Scram("user", kClientNonce);
  // "n,," is the header for no channel binding, and "c=biws" in the final message is its Base64
  // form.
  EXPECT_EQ(Scram.ClientFirst(), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  std::string Final, Error;
  ASSERT_TRUE(Scram.Answer(kServerFirst, "pencil", Final, Error)) << Error;
  EXPECT_EQ(Final, kClientFinal);
  EXPECT_EQ(Scram.Verify(kServerFinal), ScramSha256::Outcome::Verified);
}

TEST(ScramSha256, OnlyTheRightServerSignatureVerifies) {
  ScramSha256 Scram("user", kClientNonce);
  // Before any answer there is nothing to verify against.
  EXPECT_EQ(Scram.Verify(kServerFinal), ScramSha256::Outcome::Wrong);
  std::string Final, Error;
  ASSERT_TRUE(Scram.Answer(kServerFirst, "pencil", Final, Error)) << Error;
  using enum ScramSha256::Outcome;
  // Every malformed or mismatched signature gives Wrong, and only an "e=" error message gives
  // ServerError.
  EXPECT_EQ(Scram.Verify("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G8="), Wrong);  // last byte changed
  EXPECT_EQ(Scram.Verify("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G5="), Wrong);  // not canonical Base64
  EXPECT_EQ(Scram.Verify("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4"), Wrong);   // not Base64
  EXPECT_EQ(Scram.Verify("v="), Wrong);
  EXPECT_EQ(Scram.Verify(""), Wrong);
  EXPECT_EQ(Scram.Verify("x=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="), Wrong);
  EXPECT_EQ(Scram.Verify("e=invalid-proof"), ServerError);

  // The same server answer with another password gives another signature.
  ScramSha256 Other("user", kClientNonce);
  ASSERT_TRUE(Other.Answer(kServerFirst, "pencil2", Final, Error)) << Error;
  // The server signature depends on the password, so a wrong password cannot verify.
  EXPECT_EQ(Other.Verify(kServerFinal), Wrong);
}

TEST(ScramSha256, RefusesHostileServerMessages) {
  // Our nonce extended by the server, and a good salt.
  const std::string Prefix = "r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==";
  {
    ScramSha256 Scram("user", kClientNonce);
    std::string Final, Error;
    // Checks first that the unchanged message is accepted, so each refusal below comes from its
    // one alteration.
    ASSERT_TRUE(Scram.Answer(Prefix + ",i=4096", "pencil", Final, Error)) << "the unchanged message is taken";
  }
  for (const std::string& ServerFirst : std::vector<std::string>{
           "r=someoneElse123,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",                 // not our nonce
           "r=rOprNGfwEbeRWgbNEkqO,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",           // adds nothing to ours
           "r=rOprNGfwEbeRWgbNEkq,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",            // a prefix of ours
           "r=rOprNGfwEbeRWgbNEkqOxyz,s=,i=4096",                                // empty salt
           "r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ=,i=4096",         // salt not Base64
           Prefix + ",i=4095",                                                   // too few rounds
           Prefix + ",i=1000001",                                                // too many rounds
           Prefix + ",i=4294967296",                                             // beyond 32 bits
           Prefix + ",i=",                                                       // no digits
           Prefix + ",i=4096x",                                                  // trailing junk
           Prefix,                                                               // no count
           "m=ext,r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",  // mandatory extension
           "r=rOprNGfwEbeRWgbNEkqOxyz,i=4096,s=W22ZaJ0SNY7soEsUEjb6gQ==",        // out of order
           "",
       }) {
    ScramSha256 Scram("user", kClientNonce);
    std::string Final = "unchanged", Error;
    // A refusal fills Error, leaves Final untouched and keeps no state, so a later Verify gives
    // Wrong. The accepted rounds run from 4096 to 1000000.
    EXPECT_FALSE(Scram.Answer(ServerFirst, "pencil", Final, Error)) << ServerFirst;
    EXPECT_FALSE(Error.empty());
    EXPECT_EQ(Final, "unchanged");
    EXPECT_EQ(Scram.Verify(kServerFinal), ScramSha256::Outcome::Wrong) << "nothing to verify after a refusal";
  }
}

// In the user name, '=' becomes "=3D" and ',' becomes "=2C", so neither can be read as a field
// separator.
TEST(ScramSha256, EscapesTheUserName) { EXPECT_EQ(ScramSha256("a=b,c", "n").ClientFirst(), "n,,n=a=3Db=2Cc,r=n"); }

// Without TLS the preference is SCRAM-SHA-256, then CRAM-MD5, then APOP, then USER/PASS. Names
// match without regard to case, PLAIN and LOGIN never count, and the -PLUS variant is not taken.
// Over TLS the choice is always USER/PASS.
TEST(LoginMethod, StrongestOfferedWithoutTlsAndUserPassOverTls) {
  using enum LoginMethod;
  struct Case {
    bool Encrypted;
    std::vector<std::string> Sasl;
    bool Apop;
    LoginMethod Expected;
  };
  const Case Cases[] = {
      {false, {}, false, UserPass},
      {false, {"PLAIN", "LOGIN"}, false, UserPass},
      {false, {}, true, Apop},
      {false, {"PLAIN", "cram-md5"}, true, CramMd5},
      {false, {"CRAM-MD5", "SCRAM-SHA-256", "SCRAM-SHA-1"}, true, ScramSha256},
      {false, {"SCRAM-SHA-256-PLUS"}, false, UserPass},  // another mechanism, needs channel binding
      {true, {"SCRAM-SHA-256", "CRAM-MD5"}, true, UserPass},
  };
  for (const Case& C : Cases) EXPECT_EQ(ChooseLoginMethod(C.Encrypted, C.Sasl, C.Apop), C.Expected);
}

}  // namespace
}  // namespace pelicore::pop3
