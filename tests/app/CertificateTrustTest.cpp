// Certificate exceptions and the padlock in the window, against a loopback
// TLS peer on a port that stands in for 995: a self-signed certificate is
// asked about once, No the default; No ends the connect with its reason and
// nothing sent, Yes connects and keeps the trust (in the settings file while
// the account is saved), so that the next connect asks nothing; a changed
// certificate asks again, saying it changed.
#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>

#include "app/CertificateTrust.h"
#include "tests/app/MainFormFixture.h"
#include "tests/support/TestCa.h"
#include "tests/support/TlsPeer.h"
#include "tests/support/TlsPop3Script.h"

namespace pelicore::test {
namespace {

test::TestCa& Ca() {
  static test::TestCa Shared;
  return Shared;
}

class CertificateTrustTest : public MainFormTest {
 protected:
  // A peer with a self-signed certificate that serves Connections sessions
  // of an empty mailbox.
  std::unique_ptr<test::TlsPeer> Peer(const test::TestCa::Leaf& Leaf, int Connections) {
    return std::make_unique<test::TlsPeer>(
        test::TlsPeerOptions{.CertFile = Leaf.CertFile,
                             .KeyFile = Leaf.KeyFile,
                             .AfterGreeting = [this](ssl_st* Session) { Script.Play(Session); },
                             .Connections = Connections});
  }
  void ConnectTo(const test::TlsPeer& P) {
    Form->NMPOP3->ImplicitTlsPort = P.Port();
    Form->NMPOP3->TimeOut = 20000;  // a fault fails the case instead of hanging it
    Connect("localhost", P.Port(), "user", "pw");
  }
  std::string Padlock() const {
    return Form->SecurityLabel->isVisible() ? Form->SecurityLabel->text().toStdString() : "(hidden)";
  }

  test::TlsPop3Script Script;
  // Made before any peer starts: the openssl command's end is a signal,
  // which would interrupt a peer's wait.
  const test::TestCa::Leaf SelfSigned = Ca().Issue("window-self-signed", {.SelfSigned = true});
  const std::string SelfSignedFingerprint = Ca().Fingerprint(SelfSigned);
  const test::TestCa::Leaf Earlier = Ca().Issue("window-earlier", {.SelfSigned = true});
  const std::string EarlierFingerprint = Ca().Fingerprint(Earlier);
};

TEST_F(CertificateTrustTest, NoRefusesWithTheReasonAndSendsNothing) {
  auto P = Peer(SelfSigned, 1);
  Open();
  ConnectTo(*P);
  const std::string& Fingerprint = SelfSignedFingerprint;
  ASSERT_EQ(Boxes.Shown.size(), 2u);
  EXPECT_EQ(Boxes.Shown[0].Kind, "warning");
  EXPECT_EQ(Boxes.Shown[0].Caption, "証明書の確認");
  EXPECT_EQ(Boxes.Shown[0].Text,
            CertificateQuestion(net::TlsErrors::CertificateUntrusted, "localhost", P->Port(), Fingerprint, false));
  for (const std::string Part : {"localhost", "サーバーの証明書が信頼されていません", Fingerprint.c_str()})
    EXPECT_NE(Boxes.Shown[0].Text.find(Part), std::string::npos) << Part;
  EXPECT_EQ(Boxes.Shown[1],
            (ShownBox{"error", "安全な接続に失敗しました：サーバーの証明書が信頼されていません.", "Pelicore"}));
  EXPECT_EQ(Status(), "接続に失敗しました");
  EXPECT_EQ(Actions(), Disconnected);
  EXPECT_EQ(Padlock(), "(hidden)");
  P->Join();
  EXPECT_FALSE(P->HandshakeDone());
  EXPECT_EQ(Script.Read, "");
  EXPECT_FALSE(std::filesystem::exists(IniPath())) << "nothing trusted, nothing written";
}

TEST_F(CertificateTrustTest, YesConnectsKeepsTheTrustAndTheNextConnectAsksNothing) {
  auto P = Peer(SelfSigned, 3);  // refused, trusted, and the next connect
  Open();
  Boxes.Answers = {true};
  ConnectTo(*P);
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_EQ(Boxes.Shown[0].Kind, "warning");
  EXPECT_EQ(Actions(), Connected);
  EXPECT_EQ(Status(), "0件のメッセージが存在します");  // no warning: the password went under TLS
  EXPECT_EQ(Padlock(), "暗号化（TLS）");

  const std::string Line = "localhost:" + std::to_string(P->Port()) + "=" + SelfSignedFingerprint;
  EXPECT_NE(GetIni().find("[Certificates]\n" + Line + "\n"), std::string::npos) << GetIni();
  struct stat Info {};
  ASSERT_EQ(::stat(IniPath().c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  // Written whole, through a temporary file renamed over it: none is left.
  for (const auto& Entry : std::filesystem::directory_iterator(Folder))
    EXPECT_EQ(Entry.path().filename(), "Pelicore.ini") << Entry.path();

  Form->DisconnectAction->trigger();
  EXPECT_EQ(Padlock(), "(hidden)");
  Boxes.Shown.clear();
  ConnectTo(*P);
  EXPECT_TRUE(Boxes.Shown.empty());
  EXPECT_EQ(Actions(), Connected);
  Form->DisconnectAction->trigger();
  P->Join();
  EXPECT_EQ(Script.Read,
            "CAPA\r\nUSER user\r\nPASS pw\r\nSTAT\r\nLIST \r\nQUIT\r\n"
            "CAPA\r\nUSER user\r\nPASS pw\r\nSTAT\r\nLIST \r\nQUIT\r\n");
}

TEST_F(CertificateTrustTest, WithTheAccountNotSavedTheTrustLastsForTheRunOnly) {
  auto P = Peer(SelfSigned, 3);
  Open();
  Form->SaveDataCheckBox->setChecked(false);
  Boxes.Answers = {true};
  ConnectTo(*P);
  EXPECT_EQ(Actions(), Connected);
  Form->DisconnectAction->trigger();
  ConnectTo(*P);
  EXPECT_EQ(Boxes.Shown.size(), 1u) << "asked once in the run";
  Form->DisconnectAction->trigger();
  EXPECT_FALSE(std::filesystem::exists(IniPath()));
}

// The file trusts another certificate for this server (as after the server
// changed its certificate): the question says that it changed, and a Yes
// replaces the trusted one.
TEST_F(CertificateTrustTest, AChangedCertificateAsksAgainWithAWarning) {
  auto P = Peer(SelfSigned, 2);
  const std::string Key = "localhost:" + std::to_string(P->Port());
  PutIni("[Pelicore]\nSavePVData=1\n[Certificates]\n" + Key + "=" + EarlierFingerprint + "\n");
  Open();
  Boxes.Answers = {true};
  ConnectTo(*P);
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_EQ(Boxes.Shown[0].Text, CertificateQuestion(net::TlsErrors::CertificateUntrusted, "localhost", P->Port(),
                                                     SelfSignedFingerprint, true));
  EXPECT_NE(Boxes.Shown[0].Text.find("変わっています"), std::string::npos);
  EXPECT_EQ(Actions(), Connected);
  Form->DisconnectAction->trigger();
  P->Join();
  EXPECT_NE(GetIni().find(Key + "=" + SelfSignedFingerprint + "\n"), std::string::npos) << GetIni();
  EXPECT_EQ(GetIni().find(EarlierFingerprint), std::string::npos) << GetIni();
}

}  // namespace
}  // namespace pelicore::test
