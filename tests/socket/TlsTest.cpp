// The socket component over TLS against a loopback TLS peer whose
// certificates come from a test CA made in this run: a verified session
// carries lines both ways like a plain one, and every refusal fails Connect
// with its reason before anything but the handshake went over the wire.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Streams.h"

#include "tests/socket/SocketTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCa.h"
#include "tests/support/TlsPeer.h"

namespace pelicore::test {
namespace {

namespace E = net::TlsErrors;
using pelicore::test::TempFolder;

TestCa& Ca() {
  static TestCa Shared;  // one CA for every case of the run, removed at its end
  return Shared;
}

const TestCa::Leaf& GoodLeaf() {
  static const TestCa::Leaf Leaf = Ca().Issue("good", {});
  return Leaf;
}

SocketPtr TlsClient(std::uint16_t Port, const std::string& Host = "localhost") {
  SocketPtr S = NewSocket();
  S->Host = Host;
  S->Port = Port;
  S->UseTls = true;
  S->TlsCaFile = Ca().CaFile();
  S->TimeOut = 20000;  // a lost notification fails the case instead of hanging it
  return S;
}

TEST(TlsTest, VerifiedSessionCarriesLinesBothWaysAndHandsOutDecryptedLinesWithoutWaiting) {
  // Two lines in one record, then many records at once: lines already
  // decrypted are handed out without a wake-up from the socket.
  std::string Greeting = "+OK one\r\n+OK two\r\n";
  for (int I = 0; I < 20000; ++I) Greeting += "line " + std::to_string(I) + " of the bulk that spans records\r\n";
  Greeting += ".\r\n";
  for (const std::string Host : {"localhost", "127.0.0.1"}) {
    TlsPeer Peer({.CertFile = GoodLeaf().CertFile, .KeyFile = GoodLeaf().KeyFile, .Greeting = Greeting});
    SocketPtr S = TlsClient(Peer.Port(), Host);
    S->Connect();
    EXPECT_TRUE(S->Connected);
    std::string Got;
    for (std::string Line; (Line = S->ReadLn()) != ".\r\n";) {
      ASSERT_FALSE(Line.empty()) << Host;
      Got += Line;
    }
    EXPECT_EQ(Got + ".\r\n", Greeting) << Host;
    S->Writeln("USER someone");
    S->Disconnect();
    Peer.Join();
    EXPECT_TRUE(Peer.HandshakeDone());
    EXPECT_EQ(Peer.Received(), "USER someone\r\n");
  }
}

TEST(TlsTest, WithoutUseTlsTheSamePeerSeesPlainBytes) {
  TlsPeer Peer({.Mode = TlsPeerOptions::Kind::PlainText});
  SocketPtr S = TlsClient(Peer.Port());
  S->UseTls = false;
  S->Connect();
  EXPECT_EQ(S->ReadLn(), "+OK ready\r\n");
  S->Writeln("USER someone");
  S->Disconnect();
  Peer.Join();
  EXPECT_EQ(Peer.Received(), "USER someone\r\n");
}

struct Refusal {
  const char* Name;
  TestCa::LeafOptions Leaf;
  TlsPeerOptions::Kind Mode = TlsPeerOptions::Kind::Tls;
  int MaxVersion = 0;
  const char* Host = "localhost";
  int Reason;
};

class TlsRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(TlsRefusalTest, FailsConnectWithItsReasonAndSendsNothingAfterTheHandshake) {
  const Refusal& Case = GetParam();
  const TestCa::Leaf Leaf = Ca().Issue(Case.Name, Case.Leaf);
  TlsPeerOptions Options{.Mode = Case.Mode, .CertFile = Leaf.CertFile, .KeyFile = Leaf.KeyFile};
  if (Case.MaxVersion) Options.MinVersion = TLS1_VERSION;
  Options.MaxVersion = Case.MaxVersion;
  TlsPeer Peer(Options);
  SocketPtr S = TlsClient(Peer.Port(), Case.Host);
  bool Failed = false;
  S->OnConnectionFailed = [&](TComponent*) { Failed = true; };
  try {
    S->Connect();
    ADD_FAILURE() << "connected";
    S->Writeln("USER someone");  // what a careless client would do next
  } catch (const ETlsError& E) {
    EXPECT_EQ(E.Reason(), Case.Reason) << E.Message();
  }
  EXPECT_TRUE(Failed);
  EXPECT_FALSE(S->Connected);
  S.reset();  // closes the socket: the peer sees the end
  Peer.Join();
  EXPECT_FALSE(Peer.HandshakeDone());
  if (Case.Mode == TlsPeerOptions::Kind::PlainText) {
    // Only the client's hello, a handshake record, reached the plain server.
    ASSERT_FALSE(Peer.Received().empty());
    EXPECT_EQ(Peer.Received()[0], '\x16');
    EXPECT_EQ(Peer.Received().find("USER"), std::string::npos);
  } else {
    EXPECT_EQ(Peer.Received(), "");
  }
}

using V = TestCa::Validity;
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsRefusalTest,
    ::testing::Values(
        Refusal{.Name = "SelfSigned", .Leaf = {.SelfSigned = true}, .Reason = E::CertificateUntrusted},
        Refusal{
            .Name = "OtherName", .Leaf = {.AltNames = "DNS:mail.example.org"}, .Reason = E::CertificateNameMismatch},
        Refusal{.Name = "OtherAddress",
                .Leaf = {.AltNames = "DNS:localhost"},
                .Host = "127.0.0.1",
                .Reason = E::CertificateNameMismatch},
        Refusal{.Name = "CommonNameOnly", .Leaf = {.AltNames = ""}, .Reason = E::CertificateNameMismatch},
        Refusal{.Name = "Expired", .Leaf = {.When = V::Expired}, .Reason = E::CertificateExpired},
        Refusal{.Name = "NotYetValid", .Leaf = {.When = V::NotYetValid}, .Reason = E::CertificateNotYetValid},
        Refusal{.Name = "Key1024", .Leaf = {.KeyBits = 1024}, .Reason = E::CertificateRejected},
        Refusal{.Name = "Tls11Only", .Leaf = {}, .MaxVersion = TLS1_1_VERSION, .Reason = E::ProtocolVersion},
        Refusal{.Name = "PlainText", .Leaf = {}, .Mode = TlsPeerOptions::Kind::PlainText, .Reason = E::NotTls},
        Refusal{.Name = "CloseInHandshake",
                .Leaf = {},
                .Mode = TlsPeerOptions::Kind::CloseInHandshake,
                .Reason = E::HandshakeFailed}),
    [](const ::testing::TestParamInfo<Refusal>& Info) { return std::string(Info.param.Name); });

TEST(TlsTest, UnreadableCaFileFailsBeforeConnecting) {
  TlsPeer Peer({.Mode = TlsPeerOptions::Kind::PlainText});
  SocketPtr S = TlsClient(Peer.Port());
  S->TlsCaFile = "/nonexistent/ca.pem";
  try {
    S->Connect();
    ADD_FAILURE() << "connected";
  } catch (const ETlsError& E) {
    EXPECT_EQ(E.Reason(), E::SetupFailed) << E.Message();
  }
  // The connection is still usable plain afterwards, on the next socket.
  S->UseTls = false;
  S->Connect();
  EXPECT_EQ(S->ReadLn(), "+OK ready\r\n");
}

// Waits for a flag of the other thread; the deadline only keeps a fault from
// hanging the case.
bool Await(const std::atomic<bool>& Flag) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Flag && std::chrono::steady_clock::now() < End) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Flag;
}

// A key update that the server asks for (TLS 1.3) while the client cannot
// send: the server reads nothing, and the client's sending filled the
// connection and left a record half sent. The library answers an update with
// the next send, never inside a receive (renegotiation, the other case of a
// receive that must send, is off), so the line behind the update is read at
// once; the half-sent record and then the answer go out with the next sends,
// and the server reads everything under the new keys.
TEST(TlsTest, AKeyUpdateWhileSendingIsStuckNeitherBlocksTheReceiveNorLosesData) {
  std::atomic<bool> ClientStuck{false}, LineRead{false}, QuitSeen{false};
  const std::string Line = "+OK after the key update\r\n";
  std::string Read;  // by the server after the update, up to the QUIT
  TlsPeer Peer({.CertFile = GoodLeaf().CertFile,
                .KeyFile = GoodLeaf().KeyFile,
                .MinVersion = TLS1_3_VERSION,
                .AfterGreeting = [&](ssl_st* Session) {
                  if (!Await(ClientStuck)) return;
                  SSL_key_update(Session, SSL_KEY_UPDATE_REQUESTED);
                  SSL_write(Session, Line.data(), static_cast<int>(Line.size()));
                  if (!Await(LineRead)) return;
                  char Chunk[65536];
                  while (!Read.ends_with("QUIT\r\n")) {
                    const int N = SSL_read(Session, Chunk, sizeof Chunk);
                    if (N <= 0) return;
                    Read.append(Chunk, static_cast<std::size_t>(N));
                  }
                  QuitSeen = true;
                }});
  SocketPtr S = TlsClient(Peer.Port());
  S->Connect();
  ASSERT_EQ(S->ReadLn(), "+OK ready\r\n");

  const std::string Chunk(16384, 'x');
  std::size_t Sent = 0;
  for (;;) {
    const int N = net::Send(S->SocketHandle, Chunk.data(), static_cast<int>(Chunk.size()), 0);
    if (N == net::SocketError) break;
    Sent += static_cast<std::size_t>(N);
    ASSERT_LT(Sent, std::size_t{1} << 30) << "the connection never filled";
  }
  ASSERT_EQ(net::LastError(), net::SocketErrors::WouldBlock);
  ClientStuck = true;
  EXPECT_EQ(S->ReadLn(), Line);
  LineRead = true;

  // The half-sent record is sent again, as the component's own sends do.
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int Resent = net::SocketError;
  while (Resent == net::SocketError && std::chrono::steady_clock::now() < End) {
    Resent = net::Send(S->SocketHandle, Chunk.data(), static_cast<int>(Chunk.size()), 0);
    if (Resent == net::SocketError) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(Resent, 0);
  Sent += static_cast<std::size_t>(Resent);
  S->Writeln("QUIT");
  EXPECT_TRUE(Await(QuitSeen)) << Read.size() << " bytes read by the server";
  S->Disconnect();
  Peer.Join();
  EXPECT_EQ(Read.size(), Sent + 6);
  EXPECT_EQ(Read.find_first_not_of('x'), Sent);
}

// --- The end of the session -------------------------------------------------

TEST(TlsTest, DisconnectEndsTheSessionWithCloseNotifyInsteadOfAReset) {
  TlsPeer Peer({.CertFile = GoodLeaf().CertFile, .KeyFile = GoodLeaf().KeyFile});
  SocketPtr S = TlsClient(Peer.Port());
  S->Connect();
  ASSERT_EQ(S->ReadLn(), "+OK ready\r\n");
  S->Writeln("QUIT");
  S->Disconnect();
  Peer.Join();
  EXPECT_EQ(Peer.Received(), "QUIT\r\n");
  EXPECT_TRUE(Peer.ClientSentCloseNotify());
  EXPECT_FALSE(Peer.ClientReset());
}

// How the server ends the stream after its data: with close_notify, or by
// closing the TCP connection without it (a cut).
void EndWithCloseNotify(ssl_st* Session) { SSL_shutdown(Session); }
void EndWithoutCloseNotify(ssl_st* Session) { ::shutdown(SSL_get_fd(Session), SHUT_WR); }

struct StreamReader {
  const char* Name;
  // Reads to the end of the stream; returns what it read.
  std::function<std::string(TZedadedar&, const std::string& Folder)> Read;
};

const StreamReader kStreamReaders[] = {
    {"CaptureString",
     [](TZedadedar& S, const std::string&) {
       std::string Text;
       S.CaptureString(Text, -1);
       return Text;
     }},
    {"CaptureStream",
     [](TZedadedar& S, const std::string&) {
       TMemoryStream Stream;
       S.CaptureStream(Stream, 1 << 24);
       return std::string(static_cast<const char*>(Stream.Memory()), static_cast<std::size_t>(Stream.Size()));
     }},
    {"CaptureFile",
     [](TZedadedar& S, const std::string& Folder) {
       S.CaptureFile(Folder + "/captured");
       return TempFolder::ReadFile(Folder + "/captured");
     }},
    {"AppendFile",
     [](TZedadedar& S, const std::string& Folder) {
       { TFileStream Create(Folder + "/appended", fmCreate); }
       S.AppendFile(Folder + "/appended");
       return TempFolder::ReadFile(Folder + "/appended");
     }},
};

// Every reader that reads to the end of the stream tells a cut from a clean
// end: the data comes in full either way, but a cut raises. A large body
// makes the end arrive while the reader is busy as well as while it waits.
TEST(TlsTest, ReadersToTheEndOfTheStreamTellACutFromCloseNotify) {
  std::string Body;
  for (int I = 0; I < 20000; ++I) Body += "body line " + std::to_string(I) + "\r\n";
  for (const StreamReader& Reader : kStreamReaders) {
    for (const bool Clean : {true, false}) {
      SCOPED_TRACE(std::string(Reader.Name) + (Clean ? " after close_notify" : " after a cut"));
      TempFolder Folder;
      TlsPeer Peer({.CertFile = GoodLeaf().CertFile,
                    .KeyFile = GoodLeaf().KeyFile,
                    .Greeting = "",
                    .AfterGreeting = [&](ssl_st* Session) {
                      SendText(Session, Body);
                      Clean ? EndWithCloseNotify(Session) : EndWithoutCloseNotify(Session);
                    }});
      SocketPtr S = TlsClient(Peer.Port());
      S->Connect();
      std::string Got;
      bool Cut = false;
      try {
        Got = Reader.Read(*S, Folder.Path());
      } catch (const ETlsError& E) {
        EXPECT_EQ(E.Reason(), E::Truncated) << E.Message();
        Cut = true;
      }
      EXPECT_EQ(Cut, !Clean);
      if (Clean) {
        EXPECT_EQ(Got, Body);
      }
      S.reset();
      Peer.Join();
    }
  }
}

// A line reader is no reader to the end: a server that cuts the connection
// after its last reply (many do after QUIT) still gives that reply, and then
// the end of the stream, as a close does.
TEST(TlsTest, ALineBeforeACutIsReadAndTheCutEndsTheLinesAsACloseDoes) {
  TlsPeer Peer({.CertFile = GoodLeaf().CertFile, .KeyFile = GoodLeaf().KeyFile, .AfterGreeting = [](ssl_st* Session) {
                  if (RecvLine(Session) != "QUIT\r\n") return;
                  SendText(Session, "+OK bye\r\n");
                  EndWithoutCloseNotify(Session);
                }});
  SocketPtr S = TlsClient(Peer.Port());
  S->Connect();
  ASSERT_EQ(S->ReadLn(), "+OK ready\r\n");
  EXPECT_EQ(S->Transaction("QUIT"), "+OK bye\r\n");
  EXPECT_EQ(S->ReadLn(), "");
  EXPECT_NO_THROW(S->Disconnect());
  Peer.Join();
}

// --- Certificate exceptions -------------------------------------------------

TEST(TlsTest, FingerprintsCompareInTheFormUsersSee) {
  const std::string Upper = Ca().Fingerprint(GoodLeaf());
  ASSERT_EQ(Upper.size(), 95u);
  std::string Lower;
  for (const char C : Upper) {
    if (C != ':') Lower += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  }
  EXPECT_EQ(net::CanonicalFingerprint(Upper), Upper);
  EXPECT_EQ(net::CanonicalFingerprint(Lower), Upper);
  EXPECT_EQ(net::CanonicalFingerprint(Upper.substr(3)), "") << "one byte short";
  EXPECT_EQ(net::CanonicalFingerprint(Upper + ":00"), "") << "one byte more";
  EXPECT_EQ(net::CanonicalFingerprint("G" + Upper.substr(1)), "") << "not hex";
  EXPECT_EQ(net::CanonicalFingerprint(""), "");
}

struct Exception_ {
  const char* Name;
  TestCa::LeafOptions Leaf;
  enum class Trust { None, ThisOne, AnotherOne } Trusted;
  int Reason;  // 0: connects
};

class TlsExceptionTest : public ::testing::TestWithParam<Exception_> {};

// The component trusts nothing on its own: a certificate that fails
// verification is accepted only when it is the one the caller names, and
// only for its issuer, name or dates. Either way the certificate presented
// is reported, so that the caller can ask the user about it.
TEST_P(TlsExceptionTest, AcceptsAFailingCertificateOnlyWhenItIsTheOneTrusted) {
  const Exception_& Case = GetParam();
  const TestCa::Leaf Leaf = Ca().Issue(std::string("Exception") + Case.Name, Case.Leaf);
  // Both before the peer waits: the openssl command's end is a signal.
  const std::string Fingerprint = Ca().Fingerprint(Leaf);
  const std::string Other = Ca().Fingerprint(GoodLeaf());
  ASSERT_FALSE(Fingerprint.empty());
  TlsPeer Peer({.CertFile = Leaf.CertFile, .KeyFile = Leaf.KeyFile});
  SocketPtr S = TlsClient(Peer.Port());
  if (Case.Trusted == Exception_::Trust::ThisOne) {
    // Written as a user might paste it: lower case, no colons.
    for (const char C : Fingerprint) {
      if (C != ':') S->TlsTrustedFingerprint += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    }
  } else if (Case.Trusted == Exception_::Trust::AnotherOne) {
    S->TlsTrustedFingerprint = Other;
  }
  int Reason = 0;
  try {
    S->Connect();
    EXPECT_TRUE(S->TlsProtected());
    EXPECT_EQ(S->ReadLn(), "+OK ready\r\n");
  } catch (const ETlsError& E) {
    Reason = E.Reason();
    EXPECT_FALSE(S->TlsProtected());
  }
  EXPECT_EQ(Reason, Case.Reason);
  EXPECT_EQ(S->TlsPeerFingerprint(), Fingerprint);
  S.reset();
  Peer.Join();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsExceptionTest,
    ::testing::Values(
        Exception_{"SelfSignedTrusted", {.SelfSigned = true}, Exception_::Trust::ThisOne, 0},
        Exception_{"SelfSignedNotTrusted", {.SelfSigned = true}, Exception_::Trust::None, E::CertificateUntrusted},
        Exception_{
            "SelfSignedOtherTrusted", {.SelfSigned = true}, Exception_::Trust::AnotherOne, E::CertificateUntrusted},
        Exception_{"OtherNameTrusted", {.AltNames = "DNS:mail.example.org"}, Exception_::Trust::ThisOne, 0},
        Exception_{"ExpiredTrusted", {.When = V::Expired}, Exception_::Trust::ThisOne, 0},
        Exception_{"WeakKeyTrusted",
                   {.KeyBits = 1024, .SelfSigned = true},
                   Exception_::Trust::ThisOne,
                   E::CertificateRejected},
        Exception_{"VerifiedNoneTrusted", {}, Exception_::Trust::None, 0}),
    [](const ::testing::TestParamInfo<Exception_>& Info) { return std::string(Info.param.Name); });

// --- Upgrading a plain connection -------------------------------------------

// Where bytes that the client must never take for a reply come from: in the
// same segment as the server's "+OK", after it but before the client starts
// the handshake, or in place of the server's part of the handshake.
enum class Injection { None, WithTheOk, BeforeTheHandshake, InsteadOfTheHandshake };

struct Upgrade {
  const char* Name;
  Injection Where;
};

class TlsUpgradeTest : public ::testing::TestWithParam<Upgrade> {};

TEST_P(TlsUpgradeTest, StartTlsUpgradesOnlyAConnectionThatCarriesNothingBeforeTheHandshake) {
  const Injection Where = GetParam().Where;
  const std::string Fingerprint = Ca().Fingerprint(GoodLeaf());  // before the peer waits (a signal)
  const std::string Injected = "+OK injected\r\n";
  std::atomic<bool> OkRead{false}, InjectedSent{false};
  TlsPeer Peer({.CertFile = GoodLeaf().CertFile,
                .KeyFile = GoodLeaf().KeyFile,
                .Greeting = "+OK secure\r\n",
                .BeforeHandshake = [&](int Fd) {
                  SendText(Fd, "+OK plain\r\n");
                  if (RecvLine(Fd) != "STLS\r\n") return false;
                  if (Where == Injection::WithTheOk) {
                    SendText(Fd, "+OK go\r\n" + Injected);
                    return true;
                  }
                  SendText(Fd, "+OK go\r\n");
                  if (Where == Injection::BeforeTheHandshake && Await(OkRead)) {
                    SendText(Fd, Injected);
                    InjectedSent = true;
                  }
                  if (Where == Injection::InsteadOfTheHandshake) {
                    char Hello[512];
                    (void)::recv(Fd, Hello, sizeof Hello, 0);
                    SendText(Fd, Injected);
                    return false;
                  }
                  return true;
                }});
  SocketPtr S = TlsClient(Peer.Port());
  S->UseTls = false;
  S->Connect();
  EXPECT_FALSE(S->TlsProtected());
  ASSERT_EQ(S->ReadLn(), "+OK plain\r\n");
  ASSERT_EQ(S->Transaction("STLS"), "+OK go\r\n");
  OkRead = true;
  if (Where == Injection::BeforeTheHandshake) {
    ASSERT_TRUE(Await(InjectedSent));
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!S->DataAvailable() && std::chrono::steady_clock::now() < End)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool Disconnected = false;
  S->OnDisconnect = [&](TComponent*) { Disconnected = true; };
  if (Where == Injection::None) {
    S->StartTls();
    EXPECT_TRUE(S->TlsProtected());
    EXPECT_EQ(S->TlsPeerFingerprint(), Fingerprint);
    EXPECT_EQ(S->ReadLn(), "+OK secure\r\n");
    S->Writeln("CAPA");
    S->Disconnect();
    Peer.Join();
    EXPECT_EQ(Peer.Received(), "CAPA\r\n");
    EXPECT_TRUE(Peer.ClientSentCloseNotify());
    return;
  }
  try {
    S->StartTls();
    ADD_FAILURE() << "upgraded";
  } catch (const ETlsError& E) {
    if (Where != Injection::InsteadOfTheHandshake) {
      EXPECT_EQ(E.Reason(), E::DataBeforeHandshake) << E.Message();
    }
  }
  // The connection is gone: the injected line is never read, nothing more
  // is sent.
  EXPECT_TRUE(Disconnected);
  EXPECT_FALSE(S->Connected);
  EXPECT_FALSE(S->TlsProtected());
  EXPECT_EQ(S->ReadLn(), "");
  S.reset();
  Peer.Join();
  EXPECT_FALSE(Peer.HandshakeDone());
  if (Where != Injection::InsteadOfTheHandshake) {
    EXPECT_EQ(Peer.Received(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsUpgradeTest,
                         ::testing::Values(Upgrade{"Clean", Injection::None},
                                           Upgrade{"InjectedWithTheOk", Injection::WithTheOk},
                                           Upgrade{"InjectedBeforeTheHandshake", Injection::BeforeTheHandshake},
                                           Upgrade{"InjectedInsteadOfTheHandshake", Injection::InsteadOfTheHandshake}),
                         [](const ::testing::TestParamInfo<Upgrade>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace pelicore::test
