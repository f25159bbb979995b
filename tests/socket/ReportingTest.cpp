// Status texts and their levels, the error table and the turning of socket
// errors into exceptions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Sockets.h"
#include "socket/Psock.h"
#include "tests/socket/SocketTestSupport.h"
#include "tests/support/ScriptedPeer.h"

namespace pelicore::test {
namespace {

// Known codes come back as the number, a colon and the table's text; zero gives an empty string
// and an unlisted code a fallback text. The table's last entry has code 0 and a general text.
TEST(SocketErrorStr, GivesNumberColonTextForKnownCodes) {
  SocketPtr S = NewSocket();
  const std::pair<std::uint16_t, std::string> Cases[] = {
      {10061, "10061:Connection refused"},      {11001, "11001:Host not found"},
      {10004, "10004:Interrupted system call"}, {0, ""},
      {12345, "Unknown Error No. 12345"},
  };
  for (const auto& [Code, Text] : Cases) EXPECT_EQ(S->SocketErrorStr(Code), Text) << Code;
  EXPECT_EQ(WinsockMessage.back().Code, 0);
  EXPECT_STREQ(WinsockMessage.back().Text, "Unrecognized error code");
}

TEST(ErrorManager, IgnoresWouldBlockAndNonSocketErrorsAndRaisesTheRest) {
  SocketPtr S = NewSocket();
  std::vector<std::string> Errors;
  S->OnError = [&](TComponent*, std::uint16_t Errno, const std::string& Text) {
    Errors.push_back(std::to_string(Errno) + " " + Text);
  };

  // Each of these codes makes ErrorManager return an empty string without calling OnError, yet
  // LastErrorNo still takes the code.
  for (const int Quiet : {10035, 5, 0}) {
    net::SetLastError(Quiet);
    EXPECT_EQ(S->ErrorManager(10035), "");
    EXPECT_EQ(S->LastErrorNo, Quiet);
  }
  EXPECT_TRUE(Errors.empty());

  // Any other code first goes to OnError with the table text and then is thrown as ESockError
  // carrying the same text.
  net::SetLastError(10054);
  try {
    S->ErrorManager(10035);
    ADD_FAILURE() << "a reset was not raised";
  } catch (const ESockError& E) {
    EXPECT_EQ(E.Message(), "10054:Connection reset by peer");
  }
  EXPECT_EQ(Errors, std::vector<std::string>{"10054 10054:Connection reset by peer"});
  EXPECT_EQ(S->LastErrorNo, 10054);

  // An exception from the error handler replaces the socket error.
  S->OnError = [](TComponent*, std::uint16_t, const std::string&) { throw Exception("from handler"); };
  net::SetLastError(10061);
  // ESockError is caught first so that a socket error arriving here counts as a failure; only the
  // handler's own Exception may come out.
  try {
    S->ErrorManager(10035);
  } catch (const ESockError&) {
    ADD_FAILURE() << "the handler's exception was replaced";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "from handler");
  }
}

TEST(SetWSAError, RaisesOnErrorWithTheTableTextButNoException) {
  SocketPtr S = NewSocket();
  std::vector<std::string> Errors;
  S->OnError = [&](TComponent*, std::uint16_t Errno, const std::string& Text) {
    Errors.push_back(std::to_string(Errno) + " " + Text);
  };
  // An empty text makes SetWSAError use the table's entry; a given text is passed to OnError as it
  // stands. Both calls set the platform's last error.
  S->SetWSAError(10060, "");
  S->SetWSAError(10061, "own text");
  EXPECT_EQ(Errors, (std::vector<std::string>{"10060 10060:Connection timed out", "10061 own text"}));
  EXPECT_EQ(S->GetLastErrorNo(), 10061);
  EXPECT_EQ(net::LastError(), 10061);
  // SetLastErrorNo changes only the component's field, so the platform's last error keeps 10061.
  S->SetLastErrorNo(7);
  EXPECT_EQ(S->LastErrorNo, 7);
  EXPECT_EQ(net::LastError(), 10061);
}

struct LevelCase {
  std::int32_t ReportLevel;
  std::vector<std::string> Expected;
};

TEST(StatusMessage, ReportLevelFiltersTheTextsOfASend) {
  // At level 4 only the buffer send is reported; level 8 adds the line, write and timer texts in
  // the order they happen; levels 0 and 1 report nothing for a send.
  const LevelCase Cases[] = {
      {0, {}},
      {1, {}},
      {4, {"Sending Buffer"}},
      {8, {"Writeln", "Write", "Sending Buffer", "Timer On", "Timer Off"}},
  };
  ScriptedPeer Peer;
  // One NOOP per level, all sent over the same connection.
  for (std::size_t I = 0; I < std::size(Cases); ++I) Peer.ExpectLine("NOOP\r\n");
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  for (const LevelCase& C : Cases) {
    SCOPED_TRACE(C.ReportLevel);
    EventLog Log;
    Log.RecordStatus(*S);
    S->ReportLevel = C.ReportLevel;
    // Cleared so that a level reporting nothing shows an empty LastStatus instead of the previous
    // round's text.
    S->LastStatus.clear();
    S->Writeln("NOOP");
    EXPECT_EQ(Log.Lines, C.Expected);
    EXPECT_EQ(S->LastStatus, C.Expected.empty() ? "" : C.Expected.back());
  }
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

TEST(StatusMessage, AFailingStatusHandlerDoesNotDisturbTheOperation) {
  ScriptedPeer Peer;
  Peer.ExpectLine("NOOP\r\n").Send("+OK\r\n");
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  S->ReportLevel = StatusLevel::Trace;
  // The handler throws on every status text, yet Transaction must still send the line and return
  // the reply.
  S->OnStatus = [](TComponent*, const std::string&) { throw Exception("status handler failed"); };
  EXPECT_EQ(S->Transaction("NOOP"), "+OK\r\n");
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
  EXPECT_EQ(Peer.Received(), "NOOP\r\n");
}

}  // namespace
}  // namespace pelicore::test
