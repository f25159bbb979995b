// The demo POP3 server in this process, against our own components: the
// socket component reads every sample message byte for byte, and the POP3
// component logs in, lists, reads identifiers and summaries and deletes.
// Raw clients play what a hostile one would: over-long command lines, and
// a client that asks for a large message and never reads it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pop3/NMpop3.h"
#include "socket/Psock.h"
#include "tests/support/EventPump.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScriptedClient.h"
#include "tests/support/TempFolder.h"
#include "tools/DemoOptions.h"
#include "tools/DemoPop3Server.h"

namespace pelicore::demo {
namespace {

using pelicore::test::TempFolder;

class DemoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TempFolder::WriteFile(Folder.PathOf("a.eml"), "Subject: first\n\nbody\n.dot line\n.\n");
    std::string Long;
    for (int I = 0; I < 2000; ++I) Long += std::string(99, static_cast<char>('a' + I % 26)) + "\r\n";
    TempFolder::WriteFile(Folder.PathOf("b.eml"), "Subject: second\r\n\r\n" + Long);
    TempFolder::WriteFile(Folder.PathOf("c.eml"), "Subject: third\n\nlast");
    Mailbox = std::make_shared<TDemoMailbox>(Folder.Path());
    Server = MakeComponent<TDemoPop3Server>(nullptr);
    Server->Mailbox = Mailbox;
    Server->ListenAddress = "127.0.0.1";
    Server->Port = 0;
    Server->BeginLoading();
    Server->EndLoading();
    net::TSocketAddress Local = {};
    net::GetSockName(Server->SocketHandle, Local);
    Port = net::NetToHost16(Local.Port);
  }

  ComponentPtr<TZedadedar> Client() {
    auto C = MakeComponent<TZedadedar>(nullptr);
    C->Host = "127.0.0.1";
    C->Port = Port;
    C->TimeOut = 10000;
    C->Connect();
    return C;
  }

  TempFolder Folder;
  std::shared_ptr<TDemoMailbox> Mailbox;
  ComponentPtr<TDemoPop3Server> Server;
  std::uint16_t Port = 0;
};

// The lines of a multi-line reply up to ".", with the stuffed dots removed.
std::string ReadMultiLine(TZedadedar& C) {
  std::string Text;
  for (std::string Line = C.ReadLn(); Line != ".\r\n"; Line = C.ReadLn()) {
    if (Line.empty()) return Text + "<closed>";
    Text += Line[0] == '.' ? Line.substr(1) : Line;
  }
  return Text;
}

TEST_F(DemoServerTest, EveryMessageArrivesByteForByteAfterUnstuffing) {
  auto C = Client();
  EXPECT_EQ(C->ReadLn(), "+OK Pelicore demo mailbox ready\r\n");
  EXPECT_EQ(C->Transaction("USER demo"), "+OK send the password\r\n");
  EXPECT_EQ(C->Transaction("PASS demo"),
            "+OK 3 " +
                std::to_string(TDemoMailbox::WithCrLf(TempFolder::ReadFile(Folder.PathOf("a.eml"))).size() +
                               TDemoMailbox::WithCrLf(TempFolder::ReadFile(Folder.PathOf("b.eml"))).size() +
                               TDemoMailbox::WithCrLf(TempFolder::ReadFile(Folder.PathOf("c.eml"))).size()) +
                "\r\n");
  const char* Names[] = {"a.eml", "b.eml", "c.eml"};
  for (int N = 1; N <= 3; ++N) {
    const std::string Expected = TDemoMailbox::WithCrLf(TempFolder::ReadFile(Folder.PathOf(Names[N - 1])));
    EXPECT_EQ(C->Transaction("RETR " + std::to_string(N)), "+OK " + std::to_string(Expected.size()) + " octets\r\n");
    EXPECT_EQ(ReadMultiLine(*C), Expected) << Names[N - 1];
  }
  EXPECT_EQ(C->Transaction("TOP 1 1"), "+OK top of message follows\r\n");
  EXPECT_EQ(ReadMultiLine(*C), "Subject: first\r\n\r\nbody\r\n");
  EXPECT_EQ(C->Transaction("QUIT"), "+OK Pelicore demo mailbox signing off\r\n");
  // An orderly close, not a reset, after the last reply.
  EXPECT_EQ(C->ReadLn(), "");
}

TEST_F(DemoServerTest, ThePop3ComponentListsSummarisesAndDeletesUntilTheServerStops) {
  auto Pop = MakeComponent<TNMPOP3>(nullptr);
  Pop->Host = "127.0.0.1";
  Pop->Port = Port;
  Pop->UserID = DemoUser;
  Pop->Password = DemoPassword;
  Pop->TimeOut = 10000;
  std::vector<std::int32_t> Listed;
  Pop->OnList = [&](std::int32_t Msg, std::int32_t) { Listed.push_back(Msg); };
  Pop->Connect();
  EXPECT_EQ(Pop->MailCount, 3);
  Pop->List();
  EXPECT_EQ(Listed, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(Pop->UniqueID(2), TDemoMailbox::UidOf("b.eml"));
  Pop->GetSummary(3);
  EXPECT_EQ(Pop->Summary->Subject, " third");
  Pop->DeleteMailMessage(1);
  Pop->Disconnect();

  Pop->Connect();
  EXPECT_EQ(Pop->MailCount, 2);
  EXPECT_EQ(Pop->UniqueID(1), TDemoMailbox::UidOf("b.eml"));
  Pop->Disconnect();
  // The folder keeps every message.
  EXPECT_EQ(TDemoMailbox(Folder.Path()).Count(), 3u);
}

TEST_F(DemoServerTest, AWrongPasswordIsRefused) {
  auto Pop = MakeComponent<TNMPOP3>(nullptr);
  Pop->Host = "127.0.0.1";
  Pop->Port = Port;
  Pop->UserID = DemoUser;
  Pop->Password = "guess";
  Pop->TimeOut = 10000;
  EXPECT_THROW(Pop->Connect(), Exception);
  EXPECT_FALSE(Pop->Connected);
}

TEST(DemoMailboxTest, UniqueIdsArePrintableStableAndDistinct) {
  TempFolder Folder;
  const std::vector<std::string> Names = {"a.eml", "Re: hello world.eml", "Re: hello world (2).eml",
                                          "\xe6\x97\xa5\xe6\x9c\xac.eml", std::string(200, 'n') + ".eml"};
  for (const auto& Name : Names) TempFolder::WriteFile(Folder.PathOf(Name), "Subject: x\n\nbody\n");
  const auto First = TDemoMailbox(Folder.Path()).Snapshot();
  const auto Again = TDemoMailbox(Folder.Path()).Snapshot();
  ASSERT_EQ(First.size(), Names.size());
  std::set<std::string> Seen;
  for (std::size_t I = 0; I < First.size(); ++I) {
    const std::string& Uid = First[I]->Uid;
    EXPECT_TRUE(!Uid.empty() && Uid.size() <= 70) << Uid;
    for (const char Ch : Uid) EXPECT_TRUE(Ch >= 0x21 && Ch <= 0x7E) << Uid;
    EXPECT_EQ(Uid, Again[I]->Uid) << "not stable across a restart";
    Seen.insert(Uid);
  }
  EXPECT_EQ(Seen.size(), Names.size());
  // Clients keep identifiers from one run (and one build) to the next.
  EXPECT_EQ(TDemoMailbox::UidOf("a.eml"), "3ae1f96c5fac1f97c898e753d514b6a70d18e22d4659885c36e7f1b49d1fe8ba");
}

TEST(DemoOptionsTest, NumbersAreWholeAndInRangeOrTheCommandLineIsRefused) {
  TDemoOptions Defaults;
  Defaults.Port = 11110;
  Defaults.Folder = "samples";
  Defaults.IdleTimeOut = 600000;
  struct Case {
    std::vector<std::string> Args;
    bool Valid;
    int Port;
    std::int32_t IdleTimeOut;
  };
  // clang-format off
  const Case Cases[] = {
      {{},                                     true,  11110, 600000},
      {{"--port", "0"},                        true,  0,     600000},
      {{"--port", "65535"},                    true,  65535, 600000},
      {{"--idle-timeout", "2"},                true,  11110, 2000},
      {{"--port", "abc"},                      false, 0,     0},
      {{"--port", "65536"},                    false, 0,     0},
      {{"--port", "-1"},                       false, 0,     0},
      {{"--port", ""},                         false, 0,     0},
      {{"--port", " 80"},                      false, 0,     0},
      {{"--port", "80x"},                      false, 0,     0},
      {{"--port", "99999999999999999999"},     false, 0,     0},
      {{"--port"},                             false, 0,     0},
      {{"--idle-timeout", "0"},                false, 0,     0},
      {{"--idle-timeout", "86401"},            false, 0,     0},
      {{"--verbose"},                          false, 0,     0},
  };
  // clang-format on
  for (const auto& C : Cases) {
    std::string Line;
    for (const auto& A : C.Args) Line += "[" + A + "]";
    if (!C.Valid) {
      EXPECT_THROW(ParseDemoOptions(C.Args, Defaults), EDemoUsage) << Line;
      continue;
    }
    const TDemoOptions Got = ParseDemoOptions(C.Args, Defaults);
    EXPECT_EQ(Got.Port, C.Port) << Line;
    EXPECT_EQ(Got.IdleTimeOut, C.IdleTimeOut) << Line;
    EXPECT_EQ(Got.Folder, "samples") << Line;
  }
}

TEST_F(DemoServerTest, OverLongCommandLinesAreAnsweredOnceEachAndTheSessionGoesOn) {
  const std::string Refused = "-ERR command line too long\r\n";
  // 255 octets with CR LF is the longest line taken; 256 is refused, and
  // so are lines longer than the socket component's line reader holds.
  const std::string LongestUser = "USER " + std::string(248, 'u') + "\r\n";
  ASSERT_EQ(LongestUser.size(), 255u);
  test::ScriptedClient Client(Port, test::ScriptedClient::Ms(20000));
  Client.ExpectLine("+OK Pelicore demo mailbox ready\r\n")
      .Send("USER " + std::string(249, 'u') + "\r\n")
      .ExpectLine(Refused)
      .Send(LongestUser)
      .ExpectLine("+OK send the password\r\n")
      // Pipelined behind lines of 100 KB and 300 KB: one answer per line.
      .Send(std::string(100000, 'x') + "\r\nNOOP " + std::string(300000, 'y') + "\r\nUSER demo\r\nPASS demo\r\n")
      .ExpectLine(Refused)
      .ExpectLine(Refused)
      .ExpectLine("+OK send the password\r\n")
      .ExpectLine("+OK 3 " +
                  std::to_string(Mailbox->Snapshot()[0]->Text.size() + Mailbox->Snapshot()[1]->Text.size() +
                                 Mailbox->Snapshot()[2]->Text.size()) +
                  "\r\n")
      .Send("QUIT\r\n")
      .ExpectLine("+OK Pelicore demo mailbox signing off\r\n")
      .ExpectClose();
  Client.Start();
  EXPECT_TRUE(test::PumpUntil([&] { return Client.Ended(); }, std::chrono::milliseconds(30000)));
  EXPECT_TRUE(Client.Finish()) << Client.ErrorText();
}

// A client that asks for a message much larger than the sockets' buffers
// and reads none of it: its reply is abandoned after the idle time, its
// connection closed and its thread ended; the reply never comes whole.
TEST(DemoServerStallTest, AReplyTheClientDoesNotReadIsAbandonedAfterTheIdleTime) {
  TempFolder Folder;
  std::string Large;
  for (int I = 0; I < 80000; ++I) Large += std::string(98, static_cast<char>('a' + I % 26)) + "\r\n";
  TempFolder::WriteFile(Folder.PathOf("large.eml"), "Subject: large\r\n\r\n" + Large);
  auto Server = MakeComponent<TDemoPop3Server>(nullptr);
  Server->Mailbox = std::make_shared<TDemoMailbox>(Folder.Path());
  Server->IdleTimeOut = 300;
  Server->ListenAddress = "127.0.0.1";
  Server->Port = 0;
  Server->BeginLoading();
  Server->EndLoading();
  net::TSocketAddress Local = {};
  net::GetSockName(Server->SocketHandle, Local);
  int Contacts = 0;
  Server->OnClientContact = [&](TComponent*) { ++Contacts; };

  // A small receive buffer, set before the connect, keeps the client's
  // window small: the server's sends stall after a few MiB at most.
  test::SocketHandle Client(::socket(AF_INET, SOCK_STREAM, 0));
  const int Small = 4096;
  ASSERT_EQ(::setsockopt(Client.Get(), SOL_SOCKET, SO_RCVBUF, &Small, sizeof Small), 0);
  const timeval Wait{20, 0};
  ASSERT_EQ(::setsockopt(Client.Get(), SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof Wait), 0);
  const sockaddr_in To = test::LoopbackAddress(net::NetToHost16(Local.Port));
  ASSERT_EQ(::connect(Client.Get(), reinterpret_cast<const sockaddr*>(&To), sizeof To), 0);
  const std::string Pipelined = "USER demo\r\nPASS demo\r\nRETR 1\r\nRETR 1\r\n";
  ASSERT_EQ(::send(Client.Get(), Pipelined.data(), Pipelined.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(Pipelined.size()));

  ASSERT_TRUE(test::PumpUntil([&] { return Contacts == 1; }, std::chrono::milliseconds(10000)));
  EXPECT_TRUE(Server->ConnectionList->WaitUntilEmpty(std::chrono::milliseconds(20000)))
      << "the connection's thread still runs";

  // What the client can still read ends in the server's close, far short
  // of the two replies it asked for.
  std::size_t Received = 0;
  char Chunk[65536];
  ssize_t N = 0;
  while ((N = ::recv(Client.Get(), Chunk, sizeof Chunk, 0)) > 0) Received += static_cast<std::size_t>(N);
  const int Error = N < 0 ? errno : 0;
  EXPECT_TRUE(N == 0 || Error == ECONNRESET) << "the connection is still open: " << std::strerror(Error);
  EXPECT_LT(Received, Large.size());
}

}  // namespace
}  // namespace pelicore::demo
