// Logging in and out: greeting, credentials, the login loop, STAT, QUIT,
// RSET and Abort, with the exact bytes sent and the order of events.
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "tests/pop3/Pop3Dialogue.h"

namespace pelicore {
namespace {

// One STAT scenario: the greeting the server sends, its reply to STAT, and the MailCount the
// component must take from that reply.
struct StatCase {
  const char* Greeting;
  const char* Stat;
  std::int32_t MailCount;
};

// Lets gtest name a failing case by the two replies, shown through Visible, instead of by their
// raw bytes.
void PrintTo(const StatCase& C, std::ostream* Out) { *Out << Visible(C.Greeting) << " / " << Visible(C.Stat); }

class Pop3Login : public Pop3Dialogue, public ::testing::WithParamInterface<StatCase> {};

// The script runs greeting, CAPA, USER, PASS and STAT in that order; the OnConnect that TZedadedar
// declares must fire before the POP3 OnConnect, which comes only after STAT.
TEST_P(Pop3Login, LogsInAndReadsTheCount) {
  const StatCase& C = GetParam();
  Server(C.Greeting);
  Capabilities();
  Client("USER user\r\n").Server("+OK\r\n");
  Client("PASS pw\r\n").Server("+OK\r\n");
  Client("STAT\r\n").Server(C.Stat);
  Start();
  Pop->TZedadedar::OnConnect = Note("tcp connected");
  Pop->OnConnect = Note("logged in");

  Pop->Connect();
  // From the cases: "+OK 3 1200" gives 3 and "+OK 7" gives 7, while a bare "+OK" or a non-numeric
  // count such as "many" gives 0 rather than a failure.
  EXPECT_EQ(Pop->MailCount, C.MailCount);
  EXPECT_TRUE(Pop->Connected);
  EXPECT_EQ(Log, (Events{"tcp connected", "logged in"}));
  Verify();
}

INSTANTIATE_TEST_SUITE_P(Replies, Pop3Login,
                         ::testing::Values(StatCase{"+OK ready\r\n", "+OK 3 1200\r\n", 3},
                                           // "+OK" is found anywhere in the first word
                                           StatCase{"+OK\r\n", "+OK\r\n", 0},
                                           StatCase{"x+OKx ready\r\n", "+OK 0 0\r\n", 0},
                                           StatCase{"+OK ready\r\n", "+OK 7\r\n", 7},
                                           StatCase{"+OK ready\r\n", "+OK many 1200\r\n", 0}));

// A "-ERR" greeting makes Connect send QUIT, raise OnDisconnect and then throw the greeting line
// itself; OnConnect never fires, so "logged in" must not appear.
TEST_F(Pop3Dialogue, RefusedGreetingIsThrownAfterQuit) {
  Server("-ERR too busy\r\n");
  Quit();
  Start();
  Pop->OnConnect = Note("logged in");
  Pop->OnDisconnect = Note("disconnected");
  NoteFailure([&] { Pop->Connect(); });
  EXPECT_EQ(Log, (Events{"disconnected", "exception: -ERR too busy\r\n"}));
  Verify();
}

// After a refused greeting the server often goes without answering the QUIT
// that follows; the user must still read the server's refusal.
struct RefusalCase {
  const char* Greeting;
  // How the scripted server acts once QUIT arrives: it closes the connection, resets it, or
  // answers with QuitReply.
  enum { Closes, Resets, Answers } AfterQuit;
  const char* QuitReply;  // for Answers
  // The exact text Connect must throw in this case.
  const char* Thrown;
};

void PrintTo(const RefusalCase& C, std::ostream* Out) {
  *Out << Visible(C.Greeting) << " / " << (C.QuitReply ? Visible(C.QuitReply) : "no answer");
}

class Pop3Refusal : public Pop3Dialogue, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Pop3Refusal, TheServerWordsReachTheCaller) {
  const RefusalCase& C = GetParam();
  Server(C.Greeting);
  Client("QUIT\r\n");
  // Each case matches exactly one of these branches; Closes and Answers also expect the client to
  // close its end, while Resets scripts a reset.
  if (C.AfterQuit == RefusalCase::Closes) Close().ExpectClose();
  if (C.AfterQuit == RefusalCase::Resets) Reset();
  if (C.AfterQuit == RefusalCase::Answers) Server(C.QuitReply).ExpectClose();
  Start();
  Pop->OnConnect = Note("logged in");
  Pop->OnDisconnect = Note("disconnected");
  NoteFailure([&] { Pop->Connect(); });
  // In every variant OnDisconnect comes before the exception.
  EXPECT_EQ(Log, (Events{"disconnected", std::string("exception: ") + C.Thrown}));
  EXPECT_FALSE(Pop->Connected);
  Verify();
}

INSTANTIATE_TEST_SUITE_P(
    Greetings, Pop3Refusal,
    ::testing::Values(RefusalCase{"-ERR too busy\r\n", RefusalCase::Closes, nullptr, "-ERR too busy\r\n"},
                      RefusalCase{"-ERR too busy\r\n", RefusalCase::Resets, nullptr, "-ERR too busy\r\n"},
                      // something that is no POP3 reply at all
                      RefusalCase{"HTTP/1.1 400 Bad Request\r\n", RefusalCase::Closes, nullptr,
                                  "HTTP/1.1 400 Bad Request\r\n"},
                      // an answered QUIT: only its own refusal replaces the greeting
                      RefusalCase{"-ERR too busy\r\n", RefusalCase::Answers, "+OK bye\r\n", "-ERR too busy\r\n"},
                      RefusalCase{"-ERR too busy\r\n", RefusalCase::Answers, "-ERR go away\r\n", "-ERR go away\r\n"}));

// The server never answers QUIT, so Connect can only return here if its wait for that reply has a
// limit of its own, even though the caller set no time-out.
TEST_F(Pop3Dialogue, QuitAfterARefusalWaitsABoundedTimeWithoutATimeOut) {
  Pop->TimeOut = 0;  // no time-out of the caller's own
  Server("-ERR too busy\r\n");
  Client("QUIT\r\n").ExpectClose();  // the server reads QUIT and says nothing
  Start();
  NoteFailure([&] { Pop->Connect(); });
  EXPECT_EQ(Log, (Events{"exception: -ERR too busy\r\n"}));
  EXPECT_FALSE(Pop->Connected);
  EXPECT_EQ(Pop->TimeOut, 0) << "the caller's setting is put back";
  Verify();
}

// An OnAuthenticationNeeded handler that reports Handled but leaves UserID empty is not called
// again; the login goes on with "USER " and an empty name.
TEST_F(Pop3Dialogue, HandlerThatLeavesTheUserEmptyIsAskedOnce) {
  Pop->UserID = "";
  int Asked = 0;
  Pop->OnAuthenticationNeeded = [&](bool& Handled) {
    ++Asked;
    Handled = true;  // but the name stays empty
  };
  Server("+OK\r\n");
  Capabilities();
  Client("USER \r\n").Server("+OK\r\n");
  Client("PASS pw\r\n").Server("+OK\r\n");
  Client("STAT\r\n").Server("+OK 0 0\r\n");
  Start();
  Pop->Connect();
  EXPECT_EQ(Asked, 1);
  Verify();
}

TEST_F(Pop3Dialogue, MissingCredentialsFailBeforeConnecting) {
  // RefusingPort gives a port where connecting fails, so any attempt to connect would surface as a
  // connect error and OnConnectionFailed, and neither appears in the log.
  test::RefusingPort Nobody;  // a connect attempt would fail differently
  Pop->Port = Nobody.Port();
  Pop->OnConnectionFailed = Note("connection failed");
  Pop->Password = "";

  // With an empty Password, both with no handler and with one that leaves Handled false, Connect
  // throws "Authentication failed" before any connection is tried.
  NoteFailure([&] { Pop->Connect(); });                                  // no handler
  Pop->OnAuthenticationNeeded = [&](bool&) { Log.push_back("asked"); };  // declines
  NoteFailure([&] { Pop->Connect(); });
  // No scripted dialogue is set up here, so there is no Start or Verify.
  EXPECT_EQ(Log, (Events{"exception: Authentication failed", "asked", "exception: Authentication failed"}));
}

// A USER refusal calls OnAuthenticationFailed; once the handler sets a new UserID and Handled,
// USER and PASS are sent again, and the login completes with OnConnect and the STAT count.
TEST_F(Pop3Dialogue, RefusedUserIsRetriedOnceAfterTheHandlerCorrectsIt) {
  Pop->UserID = "wrong";
  Pop->OnAuthenticationFailed = [&](bool& Handled) {
    Log.push_back("authentication failed");
    Pop->UserID = "user";
    Handled = true;
  };
  Pop->OnConnect = Note("logged in");
  Server("+OK ready\r\n");
  Capabilities();
  Client("USER wrong\r\n").Server("-ERR no such user\r\n");
  Client("USER user\r\n").Server("+OK\r\n");
  Client("PASS pw\r\n").Server("+OK\r\n");
  Client("STAT\r\n").Server("+OK 1 10\r\n");
  Start();
  Pop->Connect();
  EXPECT_EQ(Log, (Events{"authentication failed", "logged in"}));
  EXPECT_EQ(Pop->MailCount, 1);
  Verify();
}

// The handler is called for the first refusal only; the second PASS refusal ends with QUIT,
// OnDisconnect and "Authentication failed" instead of the server's text, so Handled buys one retry
// and no more.
TEST_F(Pop3Dialogue, SecondRefusalFailsWithoutAskingAgain) {
  Pop->OnAuthenticationFailed = [&](bool& Handled) {
    Log.push_back("authentication failed");
    Handled = true;
  };
  Pop->OnConnect = Note("logged in");
  Pop->OnDisconnect = Note("disconnected");
  Server("+OK ready\r\n");
  Capabilities();
  Client("USER user\r\n").Server("+OK\r\n");
  Client("PASS pw\r\n").Server("-ERR wrong password\r\n");
  Client("USER user\r\n").Server("+OK\r\n");
  Client("PASS pw\r\n").Server("-ERR wrong password\r\n");
  Quit();
  Start();
  NoteFailure([&] { Pop->Connect(); });
  EXPECT_EQ(Log, (Events{"authentication failed", "disconnected", "exception: Authentication failed"}));
  EXPECT_FALSE(Pop->Connected);
  Verify();
}

// A refused STAT still raises OnConnect, but only after QUIT and OnDisconnect, so the handler sees
// Connected false; MailCount stays 0 and the STAT refusal is what gets thrown.
TEST_F(Pop3Dialogue, RefusedStatStillReportsTheLogin) {
  Server("+OK ready\r\n");
  Capabilities();
  Client("USER user\r\n").Server("+OK\r\n");
  Client("PASS pw\r\n").Server("+OK\r\n");
  Client("STAT\r\n").Server("-ERR mailbox locked\r\n");
  Quit();
  Start();
  Pop->OnConnect = [&](TComponent* Sender) {
    EXPECT_EQ(Sender, Pop.get());
    Log.push_back(Pop->Connected ? "logged in, connected" : "logged in, closed");
  };
  Pop->OnDisconnect = Note("disconnected");
  NoteFailure([&] { Pop->Connect(); });
  EXPECT_EQ(Log, (Events{"disconnected", "logged in, closed", "exception: -ERR mailbox locked\r\n"}));
  EXPECT_EQ(Pop->MailCount, 0);
  Verify();
}

// Disconnect sends QUIT, raises OnDisconnect and closes even when QUIT is refused, then throws
// that refusal; a second call on the closed component sends nothing, raises no event and does not
// throw.
TEST_F(Pop3Dialogue, DisconnectSendsQuitAndClosesWhateverTheReply) {
  Login();
  Client("QUIT\r\n").Server("-ERR could not delete\r\n");
  Peer.ExpectClose();
  Start();
  Pop->Connect();
  Pop->OnDisconnect = Note("disconnected");
  NoteFailure([&] { Pop->Disconnect(); });
  EXPECT_EQ(Log, (Events{"disconnected", "exception: -ERR could not delete\r\n"}));
  EXPECT_FALSE(Pop->Connected);

  NoteFailure([&] { Pop->Disconnect(); });  // not connected: nothing at all
  EXPECT_EQ(Log.back(), "no exception");
  // Three entries: "disconnected", the exception, and "no exception" from the second call.
  EXPECT_EQ(Log.size(), 3u);
  Verify();
}

// OnReset fires only for an accepted RSET; the refused one raises no event, throws the server's
// line and leaves the session connected.
TEST_F(Pop3Dialogue, ResetUnmarksAndRaisesOnReset) {
  Login();
  Client("RSET\r\n").Server("+OK\r\n");
  Client("RSET\r\n").Server("-ERR not now\r\n");
  Start();
  Pop->Connect();
  Pop->OnReset = Note("reset");
  NoteFailure([&] { Pop->Reset(); });
  // A refusal leaves the marks in place: the caller must learn of it.
  NoteFailure([&] { Pop->Reset(); });
  EXPECT_EQ(Log, (Events{"reset", "no exception", "exception: -ERR not now\r\n"}));
  EXPECT_TRUE(Pop->Connected);
  Verify();
}

// The LIST reply stops after one entry, so the component is still waiting for lines when the
// handler calls Abort; the read ends with "Socket readln aborted", OnDisconnect fires before the
// throw, and no QUIT is scripted.
TEST_F(Pop3Dialogue, AbortFromAHandlerEndsTheWaitAndClosesWithoutQuit) {
  Login();
  Client("LIST \r\n").Server("+OK\r\n1 100\r\n");  // the rest never comes
  Start();
  Pop->Connect();
  Pop->OnList = [&](std::int32_t, std::int32_t) {
    Log.push_back("list");
    Pop->Abort();
  };
  Pop->OnDisconnect = Note("disconnected");
  NoteFailure([&] { Pop->List(); });
  EXPECT_EQ(Log, (Events{"list", "disconnected", "exception: Socket readln aborted"}));
  EXPECT_FALSE(Pop->Connected);

  Log.clear();
  // After Abort the next List fails with "Not Connected", not with a busy refusal.
  NoteFailure([&] { Pop->List(); });  // the busy flag is clear again
  EXPECT_EQ(Log, (Events{"exception: Not Connected"}));
  Verify();
}

// What the server announces in reply to CAPA, and what the component keeps.
struct CapaCase {
  // Becomes the gtest case name through the lambda passed to the instantiation.
  const char* Name;
  const char* Reply;
  // The capability lines as stored: in order, with their case and inner spacing untouched.
  std::vector<std::string> Kept;
  bool Pipelining;
  // The words after SASL, with runs of blanks collapsed, as "SASL PLAIN  LOGIN" gives {"PLAIN",
  // "LOGIN"}.
  std::vector<std::string> Sasl;
};

class Pop3Capa : public Pop3Dialogue, public ::testing::WithParamInterface<CapaCase> {};

// Names match in any case but only whole words: "PIPELINING" and "pipelining" both find
// "Pipelining", while "PIPE" finds nothing; a MailCount of 2 shows the login completed whatever
// CAPA returned.
TEST_P(Pop3Capa, KeepsTheAnnouncedList) {
  const CapaCase& C = GetParam();
  CapaReply = C.Reply;
  Login();
  Start();
  Pop->Connect();
  EXPECT_EQ(Pop->Capabilities(), C.Kept);
  EXPECT_EQ(Pop->HasCapability("PIPELINING"), C.Pipelining);
  EXPECT_EQ(Pop->HasCapability("pipelining"), C.Pipelining);
  EXPECT_FALSE(Pop->HasCapability("PIPE"));
  EXPECT_EQ(Pop->CapabilityArguments("sasl"), C.Sasl);
  EXPECT_EQ(Pop->MailCount, 2);
  Verify();
}

// A refused CAPA and an empty list both leave no capabilities, and neither stops the login.
INSTANTIATE_TEST_SUITE_P(Replies, Pop3Capa,
                         ::testing::Values(CapaCase{"Refused", "-ERR unknown command\r\n", {}, false, {}},
                                           CapaCase{"Empty", "+OK\r\n.\r\n", {}, false, {}},
                                           CapaCase{
                                               "Announced",
                                               "+OK Capability list follows\r\nTOP\r\nuser\r\nSASL PLAIN  LOGIN\r\n"
                                               "Pipelining\r\nUIDL\r\n.\r\n",
                                               {"TOP", "user", "SASL PLAIN  LOGIN", "Pipelining", "UIDL"},
                                               true,
                                               {"PLAIN", "LOGIN"}},
                                           // a careless server's bare LF ends the list as well
                                           CapaCase{"BareLineEnds", "+OK\nPIPELINING\n.\n", {"PIPELINING"}, true, {}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// CapabilityTimeOut bounds the wait for a CAPA reply apart from TimeOut; after 300 ms of silence
// the component goes on to USER with an empty capability list.
TEST_F(Pop3Dialogue, ServerThatNeverAnswersCapaIsLoggedInToAfterTheBound) {
  Pop->CapabilityTimeOut = 300;
  Server("+OK ready\r\n");
  Client("CAPA\r\n");  // no reply
  Client("USER user\r\n").Server("+OK\r\n");
  Client("PASS pw\r\n").Server("+OK\r\n");
  Client("STAT\r\n").Server("+OK 1 10\r\n");
  Start();
  Pop->OnConnect = Note("logged in");
  Pop->Connect();  // Pop->TimeOut (20 s) would fail the test's deadline
  EXPECT_EQ(Log, (Events{"logged in"}));
  EXPECT_TRUE(Pop->Capabilities().empty());
  EXPECT_EQ(Pop->TimeOut, 20000) << "the caller's time-out is back";
  EXPECT_EQ(Pop->MailCount, 1);
  Verify();
}

// Unlike silence, a connection closed partway through the capability list fails the connect with
// the connection-closed text and no OnConnect.
TEST_F(Pop3Dialogue, CapabilityListCutOffEndsTheConnect) {
  Server("+OK ready\r\n");
  Client("CAPA\r\n").Server("+OK\r\nTOP\r\n").Close();
  Start();
  Pop->OnConnect = Note("logged in");
  NoteFailure([&] { Pop->Connect(); });
  EXPECT_EQ(Log, (Events{"exception: " + std::string(kConnectionClosedText)}));
  EXPECT_FALSE(Pop->Connected);
  Verify();
}

// Capabilities survive Disconnect but are asked for again on the next Connect, where the second
// dialogue, with no CapaReply set, leaves the list empty.
TEST_F(Pop3Dialogue, EachConnectAsksAfresh) {
  CapaReply = "+OK\r\nPIPELINING\r\n.\r\n";
  Login().Quit();
  Start();
  Pop->Connect();
  EXPECT_TRUE(Pop->HasCapability("PIPELINING"));
  Pop->Disconnect();
  EXPECT_TRUE(Pop->HasCapability("PIPELINING")) << "kept until the next connect";
  Verify();

  // A fresh scripted peer on its own port; only Pop's Port changes to reach it.
  test::Dialogue Second;
  Second.Login();
  Second.Start();
  Pop->Port = Second.Port();
  Pop->Connect();
  EXPECT_TRUE(Pop->Capabilities().empty());
  Second.Verify();
}

// Destroying a connected component closes the socket without QUIT and without raising
// OnDisconnect, so Log stays empty.
TEST_F(Pop3Dialogue, FreeingAConnectedComponentClosesWithoutQuit) {
  Login();
  Peer.ExpectClose();
  Start();
  Pop->Connect();
  Pop->OnDisconnect = Note("disconnected");
  Pop.reset();
  Verify();
  EXPECT_TRUE(Log.empty());
}

}  // namespace
}  // namespace pelicore
