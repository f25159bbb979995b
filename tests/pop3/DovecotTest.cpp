// The POP3 component against a real server: a private Dovecot on loopback,
// one fresh mailbox per test.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "pop3/NMpop3.h"
#include "tests/pop3/support/DovecotServer.h"
#include "tests/support/ScriptedPeer.h"

namespace pelicore {
namespace {

using test::DovecotServer;
using test::SharedDovecot;
using test::WireSize;

// Subject and From keep the blank that follows the colon, as a summary reports them; MessageId has
// none, and Text is the whole message as stored on the server.
struct Letter {
  std::string Subject, From, MessageId, Text;
};

Letter MakeLetter(const std::string& Subject, const std::string& From, const std::string& MessageId,
                  const std::string& Body) {
  // Header lines end with a bare LF and a blank line separates the body. For example,
  // MakeLetter("Hello", ...) yields Subject " Hello" and Text starting "Subject: Hello\n".
  std::string Text = "Subject: " + Subject + "\nFrom: " + From + "\nMessage-ID: " + MessageId +
                     "\nTo: pelicore@example.test\n\n" + Body;
  return {" " + Subject, " " + From, MessageId, Text};
}

// Plain text, a line that needs dot-stuffing, an empty body, Japanese bytes.
const std::vector<Letter> kCorpus = {
    MakeLetter("Hello", "Alice <alice@example.test>", "<1@example.test>", "Hi there.\nSecond line.\n"),
    MakeLetter("Dots", "bob@example.test", "<2.dots@example.test>", "before\n.\n..twice\nafter\n"),
    MakeLetter("Empty body", "carol@example.test", "<3@example.test>", ""),
    MakeLetter("\xe4\xbb\xb6\xe5\x90\x8d", "dave@example.test", "<4@example.test>", "\xe6\x9c\xac\xe6\x96\x87\n"),
};

// Keeps corpus order, so message N on the server is kCorpus[N - 1] in every test below.
std::vector<std::string> Texts(const std::vector<Letter>& Letters) {
  std::vector<std::string> T;
  T.reserve(Letters.size());
  for (const Letter& L : Letters) T.push_back(L.Text);
  return T;
}

class Pop3AgainstDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (DovecotServer::BinaryPath().empty()) GTEST_SKIP() << "dovecot is not installed (package dovecot-pop3d)";
    Server = &SharedDovecot();
    // The test's own name is the user, so each test reads a fresh mailbox on the shared server.
    User = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The user is added before Start, so the mailbox exists when the server runs.
    Server->AddUser(User, "secret", Texts(kCorpus));
    Server->Start();
  }

  // Each call gives a new, unconnected component. WrongPasswordFailsAfterQuit passes another
  // password to reach the refusal path.
  ComponentPtr<TNMPOP3> NewClient(const std::string& Password = "secret") {
    auto Pop = MakeComponent<TNMPOP3>(nullptr);
    Pop->Host = "127.0.0.1";
    Pop->Port = Server->Port();
    Pop->UserID = User;
    Pop->Password = Password;
    return Pop;
  }

  DovecotServer* Server = nullptr;
  std::string User;
};

TEST_F(Pop3AgainstDovecot, ReadsTheMailboxAsDelivered) {
  auto Pop = NewClient();
  Pop->Connect();
  // Connect alone fills MailCount; no other command is issued before this check.
  EXPECT_EQ(Pop->MailCount, static_cast<std::int32_t>(kCorpus.size()));

  std::vector<std::pair<std::int32_t, std::int32_t>> Listed;
  Pop->OnList = [&](std::int32_t Msg, std::int32_t Size) { Listed.emplace_back(Msg, Size); };
  Pop->List();
  std::vector<std::pair<std::int32_t, std::int32_t>> Expected;
  // Messages are numbered from 1, and each size is the text's size on the wire, not Text.size().
  for (std::size_t I = 0; I < kCorpus.size(); ++I)
    Expected.emplace_back(static_cast<std::int32_t>(I + 1), static_cast<std::int32_t>(WireSize(kCorpus[I].Text)));
  EXPECT_EQ(Listed, Expected);

  std::set<std::string> Identifiers;
  for (std::size_t I = 0; I < kCorpus.size(); ++I) {
    SCOPED_TRACE("message " + std::to_string(I + 1));
    const auto N = static_cast<std::int32_t>(I + 1);
    Pop->GetSummary(N);
    EXPECT_EQ(Pop->Summary->Subject, kCorpus[I].Subject);
    EXPECT_EQ(Pop->Summary->From, kCorpus[I].From);
    EXPECT_EQ(Pop->Summary->MessageId, kCorpus[I].MessageId);
    EXPECT_EQ(Pop->Summary->Bytes, static_cast<std::int32_t>(WireSize(kCorpus[I].Text)));
    // Every summary header ends with the blank line and the final ".", so two entries is the least
    // a well-formed one has.
    ASSERT_GE(Pop->Summary->Header.Count(), 2);
    EXPECT_EQ(Pop->Summary->Header[Pop->Summary->Header.Count() - 1], ".");
    EXPECT_EQ(Pop->Summary->Header[Pop->Summary->Header.Count() - 2], "");

    const std::string Id = Pop->UniqueID(N);
    EXPECT_FALSE(Id.empty());
    // An identifier is a single word, with no blank or line end carried over from the reply.
    EXPECT_EQ(Id.find_first_of(" \r\n"), std::string::npos);
    Identifiers.insert(Id);
  }
  // The set drops duplicates, so equal sizes mean every message got a distinct identifier.
  EXPECT_EQ(Identifiers.size(), kCorpus.size());

  Pop->Disconnect();
  EXPECT_FALSE(Pop->Connected);
}

TEST_F(Pop3AgainstDovecot, DeletionTakesEffectOnlyAfterQuit) {
  // Counted on the server's side, independent of what the client reports.
  const int Stored = Server->MessagesOnDisk(User);
  ASSERT_EQ(Stored, static_cast<int>(kCorpus.size()));

  // Abort closes without QUIT: the server forgets the mark.
  auto Pop = NewClient();
  Pop->Connect();
  Pop->DeleteMailMessage(1);
  // Abort closes without QUIT, so the server drops the deletion mark on message 1.
  Pop->Abort();
  EXPECT_FALSE(Pop->Connected);
  Pop->Connect();
  EXPECT_EQ(Pop->MailCount, Stored);
  EXPECT_EQ(Server->MessagesOnDisk(User), Stored);

  // Disconnect sends QUIT: the marked message is gone.
  int Successes = 0;
  // Counts how often DELE is reported as successful; exactly one call is expected.
  Pop->OnSuccess = [&](TComponent*) { ++Successes; };
  Pop->DeleteMailMessage(2);
  EXPECT_EQ(Successes, 1);
  Pop->Disconnect();
  EXPECT_EQ(Server->MessagesOnDisk(User), Stored - 1);
  Pop->Connect();
  EXPECT_EQ(Pop->MailCount, Stored - 1);
  Pop->GetSummary(2);
  // Message 2 ("Dots") was deleted, so the old kCorpus[2] ("Empty body") moves up to number 2.
  EXPECT_EQ(Pop->Summary->Subject, kCorpus[2].Subject);  // the old third is second now
  Pop->Disconnect();
}

// Dovecot announces PIPELINING: 200 summaries read ahead equal those read in
// lock-step, field for field, and so does what the server then answers.
TEST_F(Pop3AgainstDovecot, SummariesReadAheadEqualThoseReadInLockStep) {
  std::vector<std::string> Messages;
  for (int N = 1; N <= 200; ++N) {
    // N modulo 4 picks the letter, so message 1 uses kCorpus[1] and message 4 uses kCorpus[0].
    const Letter& L = kCorpus[static_cast<std::size_t>(N) % kCorpus.size()];
    // The folded line grows by 5 bytes per message (1000 for message 200), so no two headers have
    // the same size.
    Messages.push_back("X-Number: " + std::to_string(N) + "\nX-Folded: a\n  " +
                       std::string(static_cast<std::size_t>(N) * 5, 'f') + "\n" + L.Text);
  }
  const std::string Many = User + "-200";
  Server->AddUser(Many, "secret", Messages);

  // Indexed by the bool: [0] is lock-step, [1] is read-ahead.
  std::vector<std::vector<std::string>> Records[2];
  for (const bool Ahead : {false, true}) {
    auto Pop = NewClient();
    Pop->UserID = Many;
    Pop->ReadAhead = Ahead;
    Pop->Connect();
    EXPECT_TRUE(Pop->HasCapability("PIPELINING"));
    ASSERT_EQ(Pop->MailCount, 200);
    for (int N = 1; N <= 200; ++N) {
      Pop->GetSummary(N);
      const TSummary& S = *Pop->Summary;
      std::vector<std::string> Fields{S.Subject, S.From, S.MessageId, std::to_string(S.Bytes)};
      for (const std::string& Line : S.Header.Items()) Fields.push_back(Line);
      Records[Ahead].push_back(std::move(Fields));
    }
    // A correct UIDL reply after all 200 summaries shows no read-ahead reply was left unread.
    EXPECT_FALSE(Pop->UniqueID(200).empty());  // in step afterwards
    Pop->Disconnect();
  }
  ASSERT_EQ(Records[0].size(), 200u);
  for (std::size_t I = 0; I < 200; ++I) EXPECT_EQ(Records[1][I], Records[0][I]) << "message " << I + 1;
  // Entry 41 is message 42; index 4 is the first header line, right after the four summary fields.
  EXPECT_EQ(Records[0][41][4], "X-Number: 42");
}

TEST_F(Pop3AgainstDovecot, WrongPasswordFailsAfterQuit) {
  auto Pop = NewClient("wrong");
  std::vector<std::string> Events;
  // The handler leaves the flag untouched, so no retry happens and Connect throws.
  Pop->OnAuthenticationFailed = [&](bool&) { Events.push_back("authentication failed"); };  // declines
  Pop->OnDisconnect = [&](TComponent*) { Events.push_back("disconnect"); };
  Pop->OnConnect = [&](TComponent*) { Events.push_back("connect"); };
  try {
    Pop->Connect();
    FAIL() << "Connect succeeded with a wrong password";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Authentication failed");
  }
  // "connect" never appears, and "disconnect" comes after the failure was reported.
  EXPECT_EQ(Events, (std::vector<std::string>{"authentication failed", "disconnect"}));
  EXPECT_FALSE(Pop->Connected);
  // The session ended with QUIT, whose "+OK" is the last reply kept.
  EXPECT_EQ(Pop->TransactionReply.substr(0, 3), "+OK");  // the reply to QUIT

  Pop->Password = "secret";  // the same component logs in afterwards
  Pop->Connect();
  EXPECT_EQ(Pop->MailCount, static_cast<std::int32_t>(kCorpus.size()));
  Pop->Disconnect();
}

TEST(Pop3WithoutServer, NothingListeningFailsAfterConnectionFailed) {
  auto Pop = MakeComponent<TNMPOP3>(nullptr);
  Pop->Host = "127.0.0.1";
  // A local port where no connection is accepted.
  test::RefusingPort Nobody;
  Pop->Port = Nobody.Port();
  Pop->UserID = "user";
  Pop->Password = "secret";
  std::vector<std::string> Events;
  Pop->OnConnectionFailed = [&](TComponent*) { Events.push_back("connection failed"); };
  Pop->OnConnect = [&](TComponent*) { Events.push_back("connect"); };
  Pop->OnDisconnect = [&](TComponent*) { Events.push_back("disconnect"); };
  try {
    Pop->Connect();
    FAIL() << "Connect succeeded with nothing listening";
  } catch (const ESockError& E) {
    EXPECT_EQ(E.Message(), "Connection Failed");
  }
  // Neither OnConnect nor OnDisconnect fires when the connection itself fails.
  EXPECT_EQ(Events, std::vector<std::string>{"connection failed"});
  EXPECT_FALSE(Pop->Connected);
}

}  // namespace
}  // namespace pelicore
