// STLS and the end of a TLS session in the POP3 component: exact plain
// dialogues against the scripted peer, and sessions that go on in TLS
// against the loopback TLS peer, with certificates from a test CA of this
// run.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "platform/Tls.h"
#include "tests/pop3/Pop3Dialogue.h"
#include "tests/support/TestCa.h"
#include "tests/support/TlsPeer.h"
#include "tests/support/TlsPop3Script.h"

namespace pelicore {
namespace {

using test::RecvLine;
using test::SendText;
using test::TestCa;
using test::TlsPeer;
namespace E = net::TlsErrors;

const std::string kCapaWithStls = "+OK\r\nSTLS\r\nUSER\r\n.\r\n";

// --- Plain dialogues ----------------------------------------------------------

TEST_F(Pop3Dialogue, WithoutStlsOnOfferTheLoginIsAsBeforeAndTheClearPasswordIsReported) {
  CapaReply = "+OK\r\nUSER\r\nTOP\r\n.\r\n";
  Login();
  Start();
  Pop->Connect();
  EXPECT_FALSE(Pop->TlsProtected());
  EXPECT_TRUE(Pop->PasswordSentInClear());
  Verify();
}

TEST_F(Pop3Dialogue, RefusedStlsEndsTheConnectBeforeAnyCredential) {
  Server("+OK ready\r\n");
  Capabilities(kCapaWithStls);
  Client("STLS\r\n").Server("-ERR not now\r\n");
  Client("QUIT\r\n").Server("+OK bye\r\n").ExpectClose();
  Start();
  Pop->OnConnect = Note("logged in");
  try {
    Pop->Connect();
    ADD_FAILURE() << "connected";
  } catch (const ETlsError& Error) {
    EXPECT_EQ(Error.Reason(), E::UpgradeRefused);
    EXPECT_NE(Error.Message().find("-ERR not now"), std::string::npos) << Error.Message();
  }
  EXPECT_TRUE(Log.empty());
  EXPECT_FALSE(Pop->PasswordSentInClear());
  Verify();
}

// A line that comes with the "+OK" to STLS, before the handshake, is an
// attacker's reply for the session to come: it is never read as one, and
// nothing more is sent.
TEST_F(Pop3Dialogue, BytesAfterTheStlsAnswerFailTheConnectAndNothingMoreIsSent) {
  Server("+OK ready\r\n");
  Capabilities(kCapaWithStls);
  Client("STLS\r\n").Server("+OK begin TLS\r\n+OK logged in\r\n").ExpectClose();
  Start();
  try {
    Pop->Connect();
    ADD_FAILURE() << "connected";
  } catch (const ETlsError& Error) {
    EXPECT_EQ(Error.Reason(), E::DataBeforeHandshake) << Error.Message();
  }
  EXPECT_FALSE(Pop->Connected);
  Verify();
}

// --- Sessions in TLS ------------------------------------------------------------

TestCa& Ca() {
  static TestCa Shared;
  return Shared;
}

const TestCa::Leaf& GoodLeaf() {
  static const TestCa::Leaf Leaf = Ca().Issue("pop3-good", {});
  return Leaf;
}

ComponentPtr<TNMPOP3> TlsClient(std::uint16_t Port) {
  auto Pop = MakeComponent<TNMPOP3>(nullptr);
  Pop->Host = "localhost";
  Pop->Port = Port;
  Pop->UserID = "user";
  Pop->Password = "pw";
  Pop->TlsCaFile = Ca().CaFile();
  Pop->TimeOut = 20000;  // a fault fails the case instead of hanging it
  return Pop;
}

// The plain part of an STLS session: greeting, CAPA offering STLS, STLS
// accepted. False when the client strays.
bool PlainUntilStls(int Fd) {
  SendText(Fd, "+OK ready\r\n");
  if (RecvLine(Fd) != "CAPA\r\n") return false;
  SendText(Fd, kCapaWithStls);
  if (RecvLine(Fd) != "STLS\r\n") return false;
  SendText(Fd, "+OK begin TLS\r\n");
  return true;
}

struct SessionCase {
  const char* Name;
  bool Implicit;  // the implicit TLS port, else STLS on a plain one
  bool CloseNotify;
};

class Pop3TlsSession : public ::testing::TestWithParam<SessionCase> {};

// Under TLS the capability list is asked (again, after STLS: what came in
// plain text counts for nothing) and USER/PASS follow, with no password in
// clear, even where SASL mechanisms are offered: the channel protects it; STLS is never sent on a session that is TLS already. A server that
// ends the session after QUIT without close_notify spoils no good QUIT.
TEST_P(Pop3TlsSession, LogsInUnderTlsAndQuits) {
  const SessionCase& Case = GetParam();
  test::TlsPop3Script Script{.CapaReply = "+OK\r\nUSER\r\nSASL SCRAM-SHA-256 CRAM-MD5\r\nSTLS\r\n.\r\n",
                             .StatReply = "+OK 3 300\r\n",
                             .CloseNotify = Case.CloseNotify};
  test::TlsPeerOptions Options{.CertFile = GoodLeaf().CertFile,
                               .KeyFile = GoodLeaf().KeyFile,
                               .Greeting = Case.Implicit ? "+OK ready\r\n" : "",
                               .AfterGreeting = [&](ssl_st* Session) { Script.Play(Session); }};
  if (!Case.Implicit) Options.BeforeHandshake = PlainUntilStls;
  TlsPeer Peer(Options);
  auto Pop = TlsClient(Peer.Port());
  if (Case.Implicit) Pop->ImplicitTlsPort = Peer.Port();

  Pop->Connect();
  EXPECT_TRUE(Pop->TlsProtected());
  EXPECT_FALSE(Pop->PasswordSentInClear());
  EXPECT_EQ(Pop->Capabilities(), (std::vector<std::string>{"USER", "SASL SCRAM-SHA-256 CRAM-MD5", "STLS"}));
  EXPECT_EQ(Pop->MailCount, 3);
  EXPECT_NO_THROW(Pop->Disconnect());
  EXPECT_FALSE(Pop->Connected);
  Peer.Join();
  EXPECT_EQ(Script.Read, "CAPA\r\nUSER user\r\nPASS pw\r\nSTAT\r\nQUIT\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, Pop3TlsSession,
                         ::testing::Values(SessionCase{"StlsCloseNotify", false, true},
                                           SessionCase{"StlsCutAfterQuit", false, false},
                                           SessionCase{"ImplicitCloseNotify", true, true},
                                           SessionCase{"ImplicitCutAfterQuit", true, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A certificate that does not verify ends the connect after STLS as it
// does on the implicit port: the reason is said, and neither credentials
// nor QUIT follow, under TLS or in plain text.
TEST(Pop3Stls, ACertificateThatFailsEndsTheConnectWithNoFallBackToPlainText) {
  const TestCa::Leaf Leaf = Ca().Issue("pop3-self-signed", {.SelfSigned = true});
  TlsPeer Peer({.CertFile = Leaf.CertFile, .KeyFile = Leaf.KeyFile, .BeforeHandshake = PlainUntilStls});
  auto Pop = TlsClient(Peer.Port());
  try {
    Pop->Connect();
    ADD_FAILURE() << "connected";
  } catch (const ETlsError& Error) {
    EXPECT_EQ(Error.Reason(), E::CertificateUntrusted) << Error.Message();
  }
  EXPECT_FALSE(Pop->Connected);
  EXPECT_FALSE(Pop->TlsPeerFingerprint().empty());
  Pop.reset();
  Peer.Join();
  EXPECT_FALSE(Peer.HandshakeDone());
  EXPECT_EQ(Peer.AfterFailedHandshake().find("USER"), std::string::npos);
  EXPECT_EQ(Peer.AfterFailedHandshake().find("QUIT"), std::string::npos);
}

}  // namespace
}  // namespace pelicore
