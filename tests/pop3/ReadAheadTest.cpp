// Summaries read ahead when the server announces PIPELINING: the same
// commands in the same order as lock-step, sent before their replies are
// awaited; the session kept in step through refusals, skipped numbers and
// other operations, and closed by a cut connection, a cancel or the time-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "tests/pop3/Pop3Dialogue.h"

namespace pelicore {
namespace {

const char* const kPipelining = "+OK\r\nTOP\r\nPIPELINING\r\nUIDL\r\n.\r\n";

std::string Top(int N) { return "TOP " + std::to_string(N) + " 0\r\n"; }
std::string ListOne(int N) { return "LIST " + std::to_string(N) + "\r\n"; }
std::string Stat(int Count) { return "+OK " + std::to_string(Count) + " 9999\r\n"; }
std::string HeaderReply(int N) {
  return "+OK\r\nSubject: S" + std::to_string(N) + "\r\nFrom: f" + std::to_string(N) +
         "@example.test\r\nMessage-ID: <" + std::to_string(N) + "@example.test>\r\n\r\n.\r\n";
}
std::string SizeReply(int N) { return "+OK " + std::to_string(N) + " " + std::to_string(100 + N) + "\r\n"; }

class Pop3ReadAhead : public Pop3Dialogue {
 public:
  // Every summary field, events and status texts of one GetSummary.
  void Summarise(int N) {
    NoteFailure([&] { Pop->GetSummary(N); });
    const TSummary& S = *Pop->Summary;
    Log.push_back(S.Subject + "|" + S.From + "|" + S.MessageId + "|" + std::to_string(S.Bytes) + "|" +
                  std::to_string(S.Header.Count()));
  }
  void NoteEverything() {
    Pop->OnRetrieveStart = Note("start");
    Pop->OnRetrieveEnd = Note("end");
    Pop->ReportLevel = 1;
    Pop->OnStatus = [this](TComponent*, const std::string& Text) { Log.push_back("status " + Visible(Text)); };
  }
};

// The same three summaries with and without PIPELINING: the same bytes on
// the wire, the same records, events and status texts. With PIPELINING the
// script answers TOP 1 only after it has received every command, so a client
// that waited for each reply would never get one.
TEST(Pop3ReadAheadWire, SameCommandsSameResultsAsLockStep) {
  std::vector<std::string> Logs, Sent;
  for (const bool Pipelining : {false, true}) {
    SCOPED_TRACE(Pipelining ? "pipelining" : "lock-step");
    struct Case : Pop3ReadAhead {
      void TestBody() override {}
    } T;
    T.CapaReply = Pipelining ? kPipelining : "-ERR\r\n";
    T.Login(Stat(3));
    if (Pipelining) {
      for (int N = 1; N <= 3; ++N) T.Client(Top(N)).Client(ListOne(N));
      for (int N = 1; N <= 3; ++N) T.Server(HeaderReply(N)).Server(SizeReply(N));
    } else {
      for (int N = 1; N <= 3; ++N) T.Client(Top(N)).Server(HeaderReply(N)).Client(ListOne(N)).Server(SizeReply(N));
    }
    T.Client("UIDL 1\r\n").Server("+OK 1 one\r\n");
    T.Start();
    T.Pop->Connect();
    T.NoteEverything();
    for (int N = 1; N <= 3; ++N) T.Summarise(N);
    EXPECT_EQ(T.Pop->UniqueID(1), "one");
    T.Verify();
    Logs.push_back(testing::PrintToString(T.Log));
    Sent.push_back(T.Sent);
  }
  EXPECT_EQ(Logs[0], Logs[1]);
  EXPECT_EQ(Sent[0], Sent[1]);
  EXPECT_NE(Logs[0].find("Summary Retrieved"), std::string::npos);
}

// A message deleted earlier: its refusal is raised for its own call, the
// replies of the commands sent after it are read, and the session is in step.
TEST_F(Pop3ReadAhead, RefusalInTheWindowLeavesTheSessionInStep) {
  CapaReply = kPipelining;
  Login(Stat(12));
  Client("DELE 2\r\n").Server("+OK marked\r\n");
  for (int N = 1; N <= 12; ++N) Client(Top(N)).Client(ListOne(N));
  for (int N = 1; N <= 12; ++N) {
    if (N == 2) {
      Server("-ERR message 2 already deleted\r\n").Server("-ERR message 2 already deleted\r\n");
    } else {
      Server(HeaderReply(N)).Server(SizeReply(N));
    }
  }
  Client("UIDL 1\r\n").Server("+OK 1 one\r\n");
  Start();
  Pop->Connect();
  Pop->DeleteMailMessage(2);
  Pop->OnRetrieveStart = Note("start");
  Pop->OnRetrieveEnd = Note("end");
  Summarise(1);
  Summarise(2);
  EXPECT_EQ(Log,
            (Events{"start", "end", "no exception", " S1| f1@example.test|<1@example.test>|101|5", "start",
                    "exception: -ERR message 2 already deleted\r\n", " S1| f1@example.test|<1@example.test>|101|5"}));
  EXPECT_EQ(Pop->UniqueID(1), "one");
  EXPECT_TRUE(Pop->Connected);
  Verify();
}

// A caller that skips numbers gets the summary it asked for; replies on
// their way for the skipped ones are read and dropped, and what is already
// sent for the next one is used.
TEST_F(Pop3ReadAhead, OutOfOrderCallsGetTheirOwnSummaries) {
  CapaReply = kPipelining;
  Login(Stat(6));
  for (int N = 1; N <= 6; ++N) Client(Top(N)).Client(ListOne(N));
  for (int N = 1; N <= 6; ++N) Server(HeaderReply(N)).Server(SizeReply(N));
  Client(Top(2)).Client(ListOne(2)).Client(Top(3)).Client(ListOne(3));
  Client(Top(4)).Client(ListOne(4)).Client(Top(5)).Client(ListOne(5)).Client(Top(6)).Client(ListOne(6));
  for (int N = 2; N <= 6; ++N) Server(HeaderReply(N)).Server(SizeReply(N));
  Quit();
  Start();
  Pop->Connect();
  Summarise(1);
  Summarise(5);
  Summarise(6);  // on its way already: nothing more is sent
  Summarise(2);  // behind: sent afresh, with the window after it
  EXPECT_EQ(Log, (Events{"no exception", " S1| f1@example.test|<1@example.test>|101|5", "no exception",
                         " S5| f5@example.test|<5@example.test>|105|5", "no exception",
                         " S6| f6@example.test|<6@example.test>|106|5", "no exception",
                         " S2| f2@example.test|<2@example.test>|102|5"}));
  Pop->Disconnect();  // reads the replies for 3 to 6 first
  Verify();
}

// The window: at most 256 messages' commands are ever unanswered, and a
// caller that stops early costs no more than their replies.
TEST_F(Pop3ReadAhead, WindowIsBoundedAndRefilledAsRepliesAreRead) {
  CapaReply = kPipelining;
  Login(Stat(300));
  for (int N = 1; N <= 256; ++N) Client(Top(N)).Client(ListOne(N));
  Server(HeaderReply(1)).Server(SizeReply(1));
  Client(Top(257)).Client(ListOne(257));
  for (int N = 2; N <= 257; ++N) Server(HeaderReply(N)).Server(SizeReply(N));
  Client("LIST \r\n").Server("+OK\r\n1 101\r\n.\r\n");
  Start();
  Pop->Connect();
  Summarise(1);
  Summarise(2);
  Pop->List();  // first reads every reply owed
  EXPECT_EQ(Log[3], " S2| f2@example.test|<2@example.test>|102|5");
  Verify();
}

// Never past the last message, and a number past it alone is still asked.
TEST_F(Pop3ReadAhead, NothingIsSentPastTheLastMessage) {
  CapaReply = kPipelining;
  Login(Stat(2));
  Client(Top(2)).Client(ListOne(2)).Server(HeaderReply(2)).Server(SizeReply(2));
  Client(Top(7)).Client(ListOne(7)).Server("-ERR no such message\r\n").Server("-ERR no such message\r\n");
  Client("UIDL 2\r\n").Server("+OK 2 two\r\n");
  Start();
  Pop->Connect();
  Summarise(2);
  Summarise(7);
  EXPECT_EQ(Log[2], "exception: -ERR no such message\r\n");
  EXPECT_EQ(Pop->UniqueID(2), "two");
  Verify();
}

// In the middle of a window the connection is cut, the user cancels, or the
// time-out runs out: the session is closed, and the next call says so.
struct BreakCase {
  const char* Name;
  std::string Second;  // the server's bytes for message 2, then silence or its close
  bool ServerCloses;
  enum { None, Cancel, TimeOut } How;
  std::string Thrown;
};

class Pop3ReadAheadBreak : public Pop3ReadAhead, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(Pop3ReadAheadBreak, ClosesTheSession) {
  const BreakCase& C = GetParam();
  CapaReply = kPipelining;
  Login(Stat(4));
  for (int N = 1; N <= 4; ++N) Client(Top(N)).Client(ListOne(N));
  Server(HeaderReply(1)).Server(SizeReply(1)).Server(C.Second);
  if (C.ServerCloses) Close();
  ExpectClose();
  Start();
  Pop->Connect();
  Summarise(1);
  Log.clear();
  if (C.How == BreakCase::Cancel) Pop->OnRetrieveStart = [&](TComponent*) { Pop->Cancel(); };
  if (C.How == BreakCase::TimeOut) Pop->TimeOut = 300;
  Pop->OnDisconnect = Note("disconnected");
  NoteFailure([&] { Pop->GetSummary(2); });
  EXPECT_EQ(Log, (Events{"disconnected", "exception: " + C.Thrown}));
  EXPECT_EQ(Pop->TimedOut, C.How == BreakCase::TimeOut);
  EXPECT_FALSE(Pop->Connected);
  Log.clear();
  NoteFailure([&] { Pop->UniqueID(1); });
  EXPECT_EQ(Log, (Events{"exception: Not Connected"}));
  Verify();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Pop3ReadAheadBreak,
    ::testing::Values(BreakCase{"CutInAReply", "+OK\r\nSubject: half", true, BreakCase::None, kConnectionClosedText},
                      BreakCase{"CutBetweenReplies", "", true, BreakCase::None, kConnectionClosedText},
                      // Nothing for message 2: the cancel comes before it is read,
                      // and the client's close could beat the server's send.
                      BreakCase{"Canceled", "", false, BreakCase::Cancel, "Socket readln aborted"},
                      BreakCase{"TimedOut", "+OK\r\nSubject: S2\r\n", false, BreakCase::TimeOut,
                                "Socket readln aborted"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace pelicore
