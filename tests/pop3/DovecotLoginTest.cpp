// Logins against real servers, one private Dovecot per case configured with
// the mechanisms it offers: without TLS the password never goes in clear
// when the server offers a proof (its log names the method used), over TLS
// and where nothing better is offered USER/PASS as always. Each case starts
// with a wrong password that the handler corrects, so the server's refusal
// and the one retry run too.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/Digest.h"
#include "pop3/NMpop3.h"
#include "pop3/Pop3Auth.h"
#include "tests/pop3/support/DovecotServer.h"
#include "tests/support/TestCa.h"

namespace pelicore {
namespace {

using test::DovecotServer;

// The password as a SCRAM-SHA-256 hash, in the server's passwd form
// ("rounds,salt,stored key,server key"): the server can check a proof but
// never learns the password.
std::string ScramHash(const std::string& Password) {
  const std::string Salt = digest::RandomBytes(16);
  const std::string Salted = digest::Pbkdf2Sha256(Password, Salt, 4096, 32);
  const std::string ClientKey = digest::HmacSha256(Salted, "Client Key");
  return "{SCRAM-SHA-256}4096," + pop3::Base64Encode(Salt) + "," + pop3::Base64Encode(digest::Sha256(ClientKey)) + "," +
         pop3::Base64Encode(digest::HmacSha256(Salted, "Server Key"));
}

struct ServerCase {
  const char* Mechanisms;  // what the server offers
  bool StoredAsScram;      // the password kept as a SCRAM hash, not in plain text
  bool Tls;                // connect to the implicit TLS port
  const char* Method;      // what the server's log must name
};

void PrintTo(const ServerCase& C, std::ostream* Out) {
  *Out << C.Mechanisms << (C.StoredAsScram ? ", SCRAM hash" : "") << (C.Tls ? ", TLS" : "") << " -> " << C.Method;
}

class Pop3LoginAgainstDovecot : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    if (DovecotServer::BinaryPath().empty()) GTEST_SKIP() << "dovecot is not installed (package dovecot-pop3d)";
    const ServerCase& C = GetParam();
    Server = std::make_unique<DovecotServer>();
    Server->SetAuthMechanisms(C.Mechanisms);
    if (C.Tls) {
      Ca = std::make_unique<test::TestCa>();
      const test::TestCa::Leaf Leaf = Ca->Issue("dovecot", {});
      Server->EnableTls(Leaf.CertFile, Leaf.KeyFile);
    }
    const std::vector<std::string> Mail = {"Subject: Hi\nFrom: a@example.test\n\nHello.\n"};
    if (C.StoredAsScram)
      Server->AddUserWithStoredPassword("user", ScramHash("secret"), Mail);
    else
      Server->AddUser("user", "secret", Mail);
    Server->Start();
  }

  // The server's log once it holds Wanted, or after a deadline as it is.
  std::string LogOnceItHolds(const std::string& Wanted) const {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string Log = Server->LogText();
    while (Log.find(Wanted) == std::string::npos && std::chrono::steady_clock::now() < Deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Log = Server->LogText();
    }
    return Log;
  }

  std::unique_ptr<test::TestCa> Ca;
  std::unique_ptr<DovecotServer> Server;
};

TEST_P(Pop3LoginAgainstDovecot, UsesTheStrongestMethodOffered) {
  const ServerCase& C = GetParam();
  auto Pop = MakeComponent<TNMPOP3>(nullptr);
  Pop->Host = "localhost";
  Pop->Port = C.Tls ? Server->TlsPort() : Server->Port();
  if (C.Tls) {
    Pop->ImplicitTlsPort = Server->TlsPort();  // the free port stands in for 995
    Pop->TlsCaFile = Ca->CaFile();
  }
  Pop->UserID = "user";
  Pop->Password = "wrong";
  Pop->TimeOut = 30000;  // a lost notification fails the case instead of hanging it
  int Asked = 0;
  Pop->OnAuthenticationFailed = [&](bool& Handled) {
    ++Asked;
    Pop->Password = "secret";
    Handled = true;
  };

  Pop->Connect();
  EXPECT_EQ(Pop->MailCount, 1);
  EXPECT_EQ(Asked, 1);
  Pop->Disconnect();

  const std::string Login = std::string("user=<user>, method=") + C.Method;
  const std::string Log = LogOnceItHolds(Login);
  EXPECT_NE(Log.find(Login), std::string::npos) << Log;
  if (std::string(C.Method) != "PLAIN") {
    EXPECT_EQ(Log.find("method=PLAIN"), std::string::npos) << Log;
  }
}

INSTANTIATE_TEST_SUITE_P(Offers, Pop3LoginAgainstDovecot,
                         ::testing::Values(ServerCase{"plain apop cram-md5", false, false, "CRAM-MD5"},
                                           ServerCase{"plain apop", false, false, "APOP"},
                                           ServerCase{"plain cram-md5 scram-sha-256", false, false, "SCRAM-SHA-256"},
                                           ServerCase{"scram-sha-256", true, false, "SCRAM-SHA-256"},
                                           // nothing better offered: USER/PASS as always
                                           ServerCase{"plain", false, false, "PLAIN"},
                                           // over TLS the channel protects the password
                                           ServerCase{"plain apop cram-md5 scram-sha-256", false, true, "PLAIN"}));

}  // namespace
}  // namespace pelicore
