// Listening, accepting and the listening server with one thread per client,
// against scripted clients on their own threads while the test dispatches.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/StringList.h"
#include "platform/Threads.h"
#include "socket/Psock.h"
#include "tests/socket/SocketTestSupport.h"
#include "tests/support/EventPump.h"
#include "tests/support/ScriptedClient.h"

namespace pelicore::test {
namespace {

using std::chrono::milliseconds;

// Servers start on port 0, so the port actually bound is read back from the socket and turned from
// network into host byte order.
std::uint16_t LocalPortOf(const TZedadedar& S) {
  net::TSocketAddress Local = {};
  net::GetSockName(S.SocketHandle, Local);
  return net::NetToHost16(Local.Port);
}

// Port 0 lets the system pick a free port; EndLoading is what starts listening, as the taken-port
// test shows by getting the bind error from it.
template <class Server>
ComponentPtr<Server> StartServer() {
  auto S = MakeComponent<Server>(nullptr);
  S->ListenAddress = "127.0.0.1";
  S->Port = 0;
  S->BeginLoading();
  S->EndLoading();
  return S;
}

// True when every client has ended, and also for an empty list.
bool AllEnded(const std::vector<std::unique_ptr<ScriptedClient>>& Clients) {
  for (const auto& C : Clients)
    if (!C->Ended()) return false;
  return true;
}

// Greets, echoes each line until QUIT or the client's close, and records on
// which threads it served. With Gathering > 0 every Serve first waits until
// that many serve at the same time, which only concurrent threads can reach.
class TEchoServer : public TNMServerClass<TEchoServer> {
 public:
  using TNMServerClass::TNMServerClass;

  // State shared by the test's thread and every Serve thread; each field is touched only while
  // Lock is held.
  struct Shared {
    std::mutex Lock;
    std::condition_variable Changed;
    int Active = 0;
    int Greeted = 0;
    int Gathering = 0;
    bool Gathered = false;
    int Aborted = 0;
    std::set<std::thread::id> Threads;
  };
  // Static because the server creates the connection servers that run Serve; the fixture points it
  // at its own Shared in SetUp and clears it in TearDown, so Serve needs a ServerTest around it.
  static inline Shared* Record = nullptr;

  void Serve() override {
    {
      std::unique_lock<std::mutex> G(Record->Lock);
      // The set of thread ids shows whether the clients were served on distinct threads.
      Record->Threads.insert(std::this_thread::get_id());
      ++Record->Active;
      // Wakes any other Serve already waiting for the gathering to be reached.
      Record->Changed.notify_all();
      // The predicate form returns false after ten seconds if the count never reaches Gathering,
      // so the test can fail on Gathered instead of hanging.
      if (Record->Gathering > 0)
        Record->Gathered =
            Record->Changed.wait_for(G, std::chrono::seconds(10), [] { return Record->Active >= Record->Gathering; });
    }
    try {
      Writeln("+OK hello");
      {
        std::lock_guard<std::mutex> G(Record->Lock);
        ++Record->Greeted;
      }
      for (;;) {
        const std::string Line = ReadLn();
        // An empty read ends the loop: the client closed its side.
        if (Line.empty()) break;
        if (Line == "QUIT\r\n") {
          Writeln("+OK bye");
          break;
        }
        // The line already ends in CRLF, so it is echoed with Write, not Writeln.
        Write(Line);
      }
    } catch (const EAbortError&) {
      // Counted and then rethrown so the abort still reaches the server's own handling; the
      // freeing test expects one per client.
      std::lock_guard<std::mutex> G(Record->Lock);
      ++Record->Aborted;
      throw;
    }
  }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { TEchoServer::Record = &Shared; }
  void TearDown() override {
    // Every component of a test is gone: the socket layer is down again.
    EXPECT_EQ(WinsockRefCount, 0);
    TEchoServer::Record = nullptr;
  }
  TEchoServer::Shared Shared;
};

// The base server's Serve does nothing, so each connection is closed right after OnClientContact
// fires.
TEST_F(ServerTest, TheBaseServerAcceptsServesNothingAndClosesEachClient) {
  auto Server = StartServer<TNMGeneralServer>();
  int Contacts = 0;
  int Disconnects = 0;
  Server->OnClientContact = [&](TComponent* Sender) {
    EXPECT_EQ(Sender, Server.get());
    ++Contacts;
  };
  Server->OnDisconnect = [&](TComponent*) { ++Disconnects; };
  ScriptedClient Client(LocalPortOf(*Server));
  Client.ExpectClose();
  Client.Start();
  // ConnectionList falling to zero shows that the server side of the connection has ended too.
  EXPECT_TRUE(PumpUntil([&] { return Client.Ended() && Server->ConnectionList->Count() == 0; }));
  EXPECT_TRUE(Client.Finish()) << Client.ErrorText();
  EXPECT_EQ(Contacts, 1);
  // The connection ended because Serve returned, not because the client left.
  EXPECT_EQ(Disconnects, 0);
  // The connection server has been freed: only the listening server counts.
  EXPECT_TRUE(PumpUntil([] { return WinsockRefCount == 1; }));
}

TEST_F(ServerTest, ADerivedServerServesEveryClientAtOnceOnThreadsOfTheirOwn) {
  constexpr int Clients = 5;
  // Every Serve then waits until all five are inside Serve at once, which works only if each runs
  // on a thread of its own.
  Shared.Gathering = Clients;
  auto Server = StartServer<TEchoServer>();
  std::vector<std::unique_ptr<ScriptedClient>> All;
  for (int I = 0; I < Clients; ++I) {
    auto C = std::make_unique<ScriptedClient>(LocalPortOf(*Server));
    const std::string Line = "line " + std::to_string(I) + "\r\n";
    C->ExpectLine("+OK hello\r\n").Send(Line).ExpectLine(Line).Send("QUIT\r\n").ExpectLine("+OK bye\r\n").ExpectClose();
    C->Start();
    All.push_back(std::move(C));
  }
  EXPECT_TRUE(PumpUntil([&] { return AllEnded(All) && Server->ConnectionList->Count() == 0; }, milliseconds(15000)));
  for (auto& C : All) EXPECT_TRUE(C->Finish()) << C->ErrorText();
  std::lock_guard<std::mutex> G(Shared.Lock);
  EXPECT_TRUE(Shared.Gathered);
  EXPECT_EQ(Shared.Threads.size(), static_cast<std::size_t>(Clients));
  // No Serve ran on the test's thread, which is the one dispatching events.
  EXPECT_EQ(Shared.Threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(ServerTest, AClientThatClosesRaisesOnDisconnectWithItsConnectionServer) {
  auto Server = StartServer<TEchoServer>();
  std::mutex Lock;
  std::vector<TComponent*> Senders;
  std::vector<TComponent*> ListenersOfSenders;
  int BoxesShown = 0;
  // Counts every exception that would reach the application's error box.
  Application().SetExceptionHandler([&](std::exception_ptr) { ++BoxesShown; });
  Server->OnDisconnect = [&](TComponent* Sender) {
    std::lock_guard<std::mutex> G(Lock);
    Senders.push_back(Sender);
    // The connection server points back at the listener through ListeningServer.
    ListenersOfSenders.push_back(static_cast<TNMGeneralServer*>(Sender)->ListeningServer);
    // Raised on the connection's thread: a failure here must not reach the
    // window's error box.
    throw std::runtime_error("handler failed");
  };
  ScriptedClient Leaving(LocalPortOf(*Server));
  Leaving.ExpectLine("+OK hello\r\n").Close().ExpectClose();
  Leaving.Start();
  EXPECT_TRUE(PumpUntil([&] { return Leaving.Ended() && Server->ConnectionList->Count() == 0; }));
  EXPECT_TRUE(Leaving.Finish()) << Leaving.ErrorText();
  Application().SetExceptionHandler(nullptr);
  std::lock_guard<std::mutex> G(Lock);
  ASSERT_EQ(Senders.size(), 1u);
  // OnDisconnect is raised with the connection server as sender, not with the listener.
  EXPECT_NE(Senders[0], Server.get());
  EXPECT_EQ(ListenersOfSenders[0], Server.get());
  EXPECT_EQ(BoxesShown, 0);
}

TEST_F(ServerTest, FreeingTheServerCancelsRunningConnectionsAndWaitsForThem) {
  constexpr int Clients = 3;
  auto Server = StartServer<TEchoServer>();
  std::vector<std::unique_ptr<ScriptedClient>> All;
  for (int I = 0; I < Clients; ++I) {
    All.push_back(std::make_unique<ScriptedClient>(LocalPortOf(*Server)));
    All.back()->ExpectLine("+OK hello\r\n").ExpectClose();
    All.back()->Start();
  }
  // Waiting until all clients are greeted puts every Serve in its ReadLn before the server is
  // freed.
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> G(Shared.Lock);
    return Shared.Greeted == Clients;
  }));
  // Freeing must cancel each blocked ReadLn and return only after those threads end, so Aborted is
  // final when read below.
  Server.reset();
  for (auto& C : All) EXPECT_TRUE(C->Finish()) << C->ErrorText();
  std::lock_guard<std::mutex> G(Shared.Lock);
  EXPECT_EQ(Shared.Aborted, Clients);
}

TEST_F(ServerTest, TheSecondModeAcceptsOnRequestAndKeepsListening) {
  SocketPtr Listener = NewSocket();
  Listener->ListenAddress = "127.0.0.1";
  // Listening with true sets up no accept handler here; the test takes each waiting client itself
  // by calling Accept.
  Listener->Listen(true);
  const std::uint16_t Port = LocalPortOf(*Listener);
  ScriptedClient First(Port);
  First.ExpectLine("one\r\n").ExpectClose();
  First.Start();
  // Accept hands back the raw handle; the test owns it and must close it.
  const net::TSocket A = Listener->Accept();
  ASSERT_NE(A, net::InvalidSocket);
  EXPECT_EQ(Listener->GetRemoteIP(), "127.0.0.1");
  // The client learns its local port only after connecting, so the test waits for it before
  // comparing with RemoteAddress.
  EXPECT_TRUE(PumpUntil([&] { return First.LocalPort() != 0; }));
  EXPECT_EQ(net::NetToHost16(Listener->RemoteAddress.Port), First.LocalPort());
  ScriptedClient Second(Port);
  Second.ExpectLine("two\r\n").ExpectClose();
  Second.Start();
  const net::TSocket B = Listener->Accept();
  ASSERT_NE(B, net::InvalidSocket);
  // Each Accept takes a separate connection; the listener keeps listening after the first.
  EXPECT_NE(A, B);
  EXPECT_EQ(net::Send(A, "one\r\n", 5, 0), 5);
  EXPECT_EQ(net::Send(B, "two\r\n", 5, 0), 5);
  net::CloseSocket(A);
  net::CloseSocket(B);
  EXPECT_TRUE(First.Finish()) << First.ErrorText();
  EXPECT_TRUE(Second.Finish()) << Second.ErrorText();
}

TEST_F(ServerTest, AcceptWithACancelPendingFailsAtOnceAndKeepsTheFlag) {
  SocketPtr Listener = NewSocket();
  Listener->ListenAddress = "127.0.0.1";
  Listener->Listen(true);
  Listener->Canceled = true;
  try {
    Listener->Accept();
    ADD_FAILURE() << "Accept returned with a cancel pending";
  } catch (const ESockError& E) {
    EXPECT_EQ(E.Message(), "Accepting Canceled");
  }
  // Unlike the read and capture calls, Accept leaves the cancel flag set after failing on it.
  EXPECT_TRUE(Listener->Canceled);
}

TEST_F(ServerTest, ListeningOnATakenPortFailsWithTheSocketError) {
  SocketPtr Holder = NewSocket();
  Holder->ListenAddress = "127.0.0.1";
  // The holder keeps the port bound so that the server's listen in EndLoading fails; the message
  // begins with the code and a colon, as SocketErrorStr builds it.
  Holder->Listen(true);
  auto Server = MakeComponent<TNMGeneralServer>(nullptr);
  Server->ListenAddress = "127.0.0.1";
  Server->Port = LocalPortOf(*Holder);
  Server->BeginLoading();
  try {
    Server->EndLoading();
    ADD_FAILURE() << "a server listens on a port another socket holds";
  } catch (const ESockError& E) {
    EXPECT_EQ(E.Message().rfind("10048:", 0), 0u) << E.Message();
  }
  // 70000 is above the 16-bit port range, which Listen rejects with ERangeError.
  Server->Port = 70000;
  EXPECT_THROW(Server->Listen(false), ERangeError);
}

TEST_F(ServerTest, AServerInDesignModeDoesNotListen) {
  auto Server = MakeComponent<TNMGeneralServer>(nullptr);
  Server->SetDesigning(true);
  Server->BeginLoading();
  Server->EndLoading();
  // In design mode EndLoading does not listen, so no accept handler is installed.
  EXPECT_FALSE(static_cast<bool>(Server->OnAccept));
}

// A thread's failure goes to standard error, never to the window's box.
TEST(Threads, AnExceptionLeavingExecuteNeverReachesTheWindowsHandler) {
  struct Failing : TThread {
    void Execute() override { throw std::runtime_error("worker failed"); }
  };
  int BoxesShown = 0;
  Application().SetExceptionHandler([&](std::exception_ptr) { ++BoxesShown; });
  {
    Failing T;
    T.Start();
    // WaitFor returns after Execute has thrown; the count below shows the failure never reached
    // the handler.
    T.WaitFor();
  }
  Application().SetExceptionHandler(nullptr);
  EXPECT_EQ(BoxesShown, 0);
}

// Copies of a string list share their lines across threads: each thread
// reads its copy and then changes it while this thread changes the original,
// and the last holder frees the lines, whichever thread that is. Run under
// ThreadSanitizer by the test command, this checks the sharing's hand-over;
// the download's writing thread reads such copies too.
TEST(Threads, CopiesOfAStringListAreReadAndChangedOnSeveralThreads) {
  TStringList Original;
  for (int I = 0; I < 1000; ++I) Original.Add("line " + std::to_string(I));
  std::atomic<int> Right{0};
  constexpr int ReaderCount = 4;
  std::vector<std::thread> Readers;
  Readers.reserve(ReaderCount);
  for (int T = 0; T < ReaderCount; ++T)
    Readers.emplace_back([Copy = Original, &Right]() mutable {
      bool Ok = Copy.Count() == 1000 && Copy[999] == "line 999";
      Copy.Add("mine");
      Ok = Ok && Copy.Count() == 1001 && Copy[0] == "line 0";
      if (Ok) ++Right;
    });
  Original.Put(0, "changed");
  std::string Written;
  const TStringList Shared = Original;
  Application().RunInBackground([&] { Written = Shared[0] + Shared[999]; });
  for (std::thread& R : Readers) R.join();
  Original.Put(999, "changed too");
  EXPECT_EQ(Right, ReaderCount);
  EXPECT_EQ(Written, "changedline 999");
  EXPECT_EQ(Original[0] + Original[999], "changedchanged too");
  EXPECT_EQ(Shared[999], "line 999");
}

}  // namespace
}  // namespace pelicore::test
