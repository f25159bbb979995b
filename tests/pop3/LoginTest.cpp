// Logins that prove the password instead of sending it, as exact dialogues:
// the RFCs' own examples played by a scripted server, refusals under the
// same ask-once rule as USER/PASS, and servers that break the exchange.
#include <gtest/gtest.h>

#include <string>

#include "platform/Exceptions.h"
#include "pop3/Pop3Auth.h"
#include "tests/pop3/Pop3Dialogue.h"

namespace pelicore {
namespace {

// The SCRAM-SHA-256 exchange of RFC 7677, section 3, with its fixed nonce.
class TFixedNoncePop3 : public TNMPOP3 {
 public:
  using TNMPOP3::TNMPOP3;

 protected:
  std::string NewScramNonce() override { return "rOprNGfwEbeRWgbNEkqO"; }
};

// "n,,n=user,r=rOprNGfwEbeRWgbNEkqO" and the messages that follow, in Base64.
constexpr const char* kClientFirst = "biwsbj11c2VyLHI9ck9wck5HZndFYmVSV2diTkVrcU8=";
constexpr const char* kServerFirst =
    "cj1yT3ByTkdmd0ViZVJXZ2JORWtxTyVodllEcFdVYTJSYVRDQWZ1eEZJbGopaE5sRiRrMCxzPVcyMlphSjBTTlk3c29Fc1VFamI2Z1E9PSxpPTQwOT"
    "Y=";
constexpr const char* kClientFinal =
    "Yz1iaXdzLHI9ck9wck5HZndFYmVSV2diTkVrcU8laHZZRHBXVWEyUmFUQ0FmdXhGSWxqKWhObEYkazAscD1kSHpiWmFwV0lrNGpVaE4rVXRlOXl0YW"
    "c5empmTUhnc3FtbWl6N0FuZFZRPQ==";
constexpr const char* kServerFinal = "dj02cnJpVFJCaTIzV3BSUi93dHVwK21NaFVaVW4vZEI1bkxUSlJzamw5NUc0PQ==";
// "v=" and a signature with its last byte changed.
constexpr const char* kWrongServerFinal = "dj02cnJpVFJCaTIzV3BSUi93dHVwK21NaFVaVW4vZEI1bkxUSlJzamw5NUc4PQ==";

class Pop3ProofLogin : public Pop3Dialogue {
 protected:
  Pop3ProofLogin() {
    Pop = MakeComponent<TFixedNoncePop3>(nullptr);
    Pop->Host = "127.0.0.1";
    Pop->TimeOut = 20000;
  }
  // The greeting and a capability list naming these SASL mechanisms.
  void Offer(const std::string& Greeting, const std::string& Sasl) {
    Server(Greeting);
    Capabilities("+OK\r\nTOP\r\nUIDL\r\nSASL " + Sasl + "\r\n.\r\n");
  }
  void ScramUntilServerFinal() {
    Offer("+OK ready\r\n", "PLAIN CRAM-MD5 SCRAM-SHA-256");
    ScramUntilServerFinalAgain();
  }
  // The same exchange once more, after a refusal.
  void ScramUntilServerFinalAgain() {
    Client(std::string("AUTH SCRAM-SHA-256 ") + kClientFirst + "\r\n")
        .Server(std::string("+ ") + kServerFirst + "\r\n");
    Client(std::string(kClientFinal) + "\r\n");
  }
  void Connect() {
    Start();
    NoteFailure([&] { Pop->Connect(); });
  }
};

TEST_F(Pop3ProofLogin, ScramSha256Rfc7677Example) {
  Pop->UserID = "user";
  Pop->Password = "pencil";
  ScramUntilServerFinal();
  Server(std::string("+ ") + kServerFinal + "\r\n");
  Client("\r\n").Server("+OK logged in\r\n");
  Client("STAT\r\n").Server("+OK 2 320\r\n");
  Connect();
  EXPECT_EQ(Log, (Events{"no exception"}));
  EXPECT_EQ(Pop->MailCount, 2);
  Verify();
}

TEST_F(Pop3ProofLogin, ScramServerWithAWrongSignatureIsRefused) {
  Pop->UserID = "user";
  Pop->Password = "pencil";
  ScramUntilServerFinal();
  Server(std::string("+ ") + kWrongServerFinal + "\r\n");
  Client("*\r\n").Server("-ERR canceled\r\n");
  Quit();
  Pop->OnConnect = Note("logged in");
  Connect();
  // Not a wrong password: the user is not asked for another one.
  EXPECT_EQ(Log, (Events{std::string("exception: ") + kServerProofText}));
  EXPECT_FALSE(Pop->Connected);
  Verify();
}

TEST_F(Pop3ProofLogin, ScramSuccessWithoutTheServerSignatureIsRefused) {
  Pop->UserID = "user";
  Pop->Password = "pencil";
  ScramUntilServerFinal();
  Server("+OK logged in\r\n");
  Quit();
  Connect();
  EXPECT_EQ(Log, (Events{std::string("exception: ") + kServerProofText}));
  Verify();
}

TEST_F(Pop3ProofLogin, CramMd5Rfc2195Example) {
  Pop->UserID = "tim";
  Pop->Password = "tanstaaftanstaaf";
  // An APOP timestamp too: CRAM-MD5 is the stronger of the two.
  Offer("+OK ready <1.2@example.test>\r\n", "PLAIN CRAM-MD5");
  Client("AUTH CRAM-MD5\r\n").Server("+ PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n");
  Client("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n").Server("+OK\r\n");
  Client("STAT\r\n").Server("+OK 0 0\r\n");
  Connect();
  EXPECT_EQ(Log, (Events{"no exception"}));
  Verify();
}

TEST_F(Pop3ProofLogin, ApopRfc1939Example) {
  Pop->UserID = "mrose";
  Pop->Password = "tanstaaf";
  Server("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n");
  Capabilities();  // refused: the timestamp alone offers APOP
  Client("APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n")
      .Server("+OK mrose's maildrop has 2 messages (320 octets)\r\n");
  Client("STAT\r\n").Server("+OK 2 320\r\n");
  Connect();
  EXPECT_EQ(Log, (Events{"no exception"}));
  Verify();
}

// A refused proof follows the rule of USER/PASS: asked once, retried once
// with the same method, never with the password in clear.
struct RetryCase {
  const char* SecondReply;
  const char* Outcome;
};

void PrintTo(const RetryCase& C, std::ostream* Out) { *Out << Visible(C.SecondReply); }

class Pop3ProofRetry : public Pop3ProofLogin, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Pop3ProofRetry, ApopRefusalIsRetriedOnce) {
  Pop->UserID = "mrose";
  Pop->Password = "tanstaaf";
  const std::string Apop = "APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n";
  Offer("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n", "PLAIN");
  Client(Apop).Server("-ERR [AUTH] try again\r\n");
  Client(Apop).Server(GetParam().SecondReply);
  if (std::string(GetParam().SecondReply).starts_with("+OK"))
    Client("STAT\r\n").Server("+OK 0 0\r\n");
  else
    Quit();
  Pop->OnAuthenticationFailed = [this](bool& Handled) {
    Log.push_back("asked");
    Handled = true;
  };
  Connect();
  EXPECT_EQ(Log, (Events{"asked", GetParam().Outcome}));
  Verify();
}

INSTANTIATE_TEST_SUITE_P(SecondReplies, Pop3ProofRetry,
                         ::testing::Values(RetryCase{"+OK\r\n", "no exception"},
                                           RetryCase{"-ERR [AUTH] no\r\n", "exception: Authentication failed"}));

TEST_F(Pop3ProofLogin, ScramErrorFromTheServerIsARefusal) {
  Pop->UserID = "user";
  Pop->Password = "pencil";
  ScramUntilServerFinal();
  Server("+ " + pop3::Base64Encode("e=invalid-proof") + "\r\n");
  Client("*\r\n").Server("-ERR canceled\r\n");
  ScramUntilServerFinalAgain();
  Server(std::string("+ ") + kServerFinal + "\r\n");
  Client("\r\n").Server("+OK logged in\r\n");
  Client("STAT\r\n").Server("+OK 0 0\r\n");
  Pop->OnAuthenticationFailed = [this](bool& Handled) {
    Log.push_back("asked");
    Handled = true;
  };
  Connect();
  EXPECT_EQ(Log, (Events{"asked", "no exception"}));
  Verify();
}

// Challenges that no honest server sends end the exchange with "*" and the
// session with QUIT, and say what was wrong.
struct HostileCase {
  std::string Challenge;  // the reply line to AUTH SCRAM-SHA-256, without CR LF
  const char* Reason;
};

void PrintTo(const HostileCase& C, std::ostream* Out) { *Out << C.Challenge; }

class Pop3HostileChallenge : public Pop3ProofLogin, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(Pop3HostileChallenge, EndsTheExchange) {
  Pop->UserID = "user";
  Pop->Password = "pencil";
  Offer("+OK ready\r\n", "SCRAM-SHA-256");
  Client(std::string("AUTH SCRAM-SHA-256 ") + kClientFirst + "\r\n").Server(GetParam().Challenge + "\r\n");
  Client("*\r\n").Server("-ERR canceled\r\n");
  Quit();
  Pop->OnAuthenticationFailed = [this](bool& Handled) {
    Log.push_back("asked");
    Handled = true;
  };
  Connect();
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0], std::string("exception: ") + kMalformedChallengeText + ": " + GetParam().Reason);
  Verify();
}

const std::string kSalt = ",s=W22ZaJ0SNY7soEsUEjb6gQ==";

INSTANTIATE_TEST_SUITE_P(
    Challenges, Pop3HostileChallenge,
    ::testing::Values(HostileCase{"+ cj1yT3ByTkdmd0ViZVJXZ2JORWtxTy*=", "not Base64"},
                      HostileCase{"+ " + std::string(8000, 'A'), "not Base64"},  // longer than any challenge
                      HostileCase{"+ " + pop3::Base64Encode("r=someoneElse" + kSalt + ",i=4096"),
                                  "the server's SCRAM nonce does not extend the client's"},
                      HostileCase{"+ " + pop3::Base64Encode("r=rOprNGfwEbeRWgbNEkqOx" + kSalt + ",i=2000000000"),
                                  "the server's SCRAM iteration count is out of bounds"}));

}  // namespace
}  // namespace pelicore
