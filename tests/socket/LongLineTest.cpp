// Reading lines of any length within a byte budget: the reader that
// retrieval and the POP3 replies use, over a loopback connection to a
// scripted peer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "socket/Psock.h"
#include "tests/socket/SocketTestSupport.h"
#include "tests/support/ScriptedPeer.h"

namespace pelicore::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using TLongLine = TZedadedar::TLongLine;

// What one call of ReadLongLn gives: the line, or how it ended.
std::string Outcome(TZedadedar& S, std::int64_t Budget) {
  std::string Line;
  switch (S.ReadLongLn(Line, Budget)) {
    case TLongLine::Line: return Line;
    case TLongLine::Closed: return Line.empty() ? "<closed>" : "<closed with a part line>";
    case TLongLine::OverBudget: return Line.empty() ? "<over budget>" : "<over budget with a part line>";
  }
  return "<unknown>";
}

const std::string kLong(200000, 'x');  // three times ReadLn's limit

struct LongLineFixture {
  const char* Name;
  std::string Wire;
  std::int64_t Budget;  // for every call
  std::vector<std::string> Outcomes;
};

const LongLineFixture LongLineFixtures[] = {
    {"ShortLines", "+OK\r\na\nb\r\n\r\n.\r\n", 100, {"+OK\r\n", "a\n", "b\r\n", "\r\n", ".\r\n", "<closed>"}},
    {"LineOverReadLnLimit", kLong + "\r\nend\r\n", 300000, {kLong + "\r\n", "end\r\n", "<closed>"}},
    {"LineExactlyTheBudget", "12345678\r\n", 10, {"12345678\r\n", "<closed>"}},
    {"ShortLinePastTheBudget", "123456789\r\n", 10, {"<over budget>"}},
    {"LongLinePastTheBudget", kLong + "\r\n", 100000, {"<over budget>"}},
    {"PartLineAtTheClose", "whole\r\nhal", 100, {"whole\r\n", "<closed>"}},
    {"LongPartLineAtTheClose", "whole\r\n" + kLong, 300000, {"whole\r\n", "<closed>"}},
};

using LongReplayCase = ChunkedReplay<LongLineFixture>;

class LongLineReplay : public ::testing::TestWithParam<LongReplayCase> {};

TEST_P(LongLineReplay, SameOutcomesWhateverTheChunks) {
  const LongReplayCase& C = GetParam();
  ScriptedPeer Peer(milliseconds(30000));
  Peer.Send(C.Fixture->Wire, C.ChunkSize).Close();
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  S->TimeOut = 10000;
  for (const std::string& Expected : C.Fixture->Outcomes) {
    const std::string Got = Outcome(*S, C.Fixture->Budget);
    EXPECT_EQ(Got.size(), Expected.size());
    EXPECT_TRUE(Got == Expected) << Got.substr(0, 40);
  }
  EXPECT_FALSE(S->TimedOut);
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(Chunks, LongLineReplay, ::testing::ValuesIn(ChunkedReplays(LongLineFixtures)),
                         ChunkedReplayName<LongLineFixture>);

// ReadLn and the long reader share the input: a line is handed out once,
// whichever of them asks.
TEST(ReadLongLn, SharesTheInputWithReadLn) {
  ScriptedPeer Peer;
  Peer.Send("one\r\n" + kLong + "\r\nthree\r\n").Close();
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  S->TimeOut = 5000;
  EXPECT_EQ(S->ReadLn(), "one\r\n");
  EXPECT_EQ(Outcome(*S, 1 << 20).size(), kLong.size() + 2);
  EXPECT_EQ(S->ReadLn(), "three\r\n");
  EXPECT_EQ(Outcome(*S, 1 << 20), "<closed>");
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

// A cancel and the time-out end the wait with ReadLn's own abort error, and
// a cancel pending at the call ends it before anything is taken.
TEST(ReadLongLn, CancelAndTimeOutEndTheWaitWithTheLineReadersAbortError) {
  ScriptedPeer Peer;
  Peer.Send("part of a line").Pause(milliseconds(700)).Send(" and its end\r\n");
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  S->TimeOut = 200;
  const auto Start = Clock::now();
  std::string Line;
  try {
    S->ReadLongLn(Line, 1000);
    ADD_FAILURE() << "returned although the line never ended in time";
  } catch (const EAbortError& E) {
    EXPECT_EQ(E.Message(), "Socket readln aborted");
  }
  EXPECT_GE(Clock::now() - Start, milliseconds(190));
  EXPECT_TRUE(S->TimedOut);
  EXPECT_FALSE(S->Canceled);
  EXPECT_FALSE(S->Timer->Enabled());

  S->TimeOut = 0;
  S->Cancel();
  EXPECT_THROW(S->ReadLongLn(Line, 1000), EAbortError);
  EXPECT_FALSE(S->Canceled);
  // The part line went with the time-out; the rest of it is what comes next.
  EXPECT_EQ(Outcome(*S, 1000), " and its end\r\n");
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

}  // namespace
}  // namespace pelicore::test
