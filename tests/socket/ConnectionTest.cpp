// Connecting, resolving, closing and destroying the socket component.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Sockets.h"
#include "socket/Psock.h"
#include "tests/socket/SocketTestSupport.h"
#include "tests/support/EventPump.h"
#include "tests/support/ScriptedPeer.h"

namespace pelicore::test {
namespace {

// Runs Body and returns the message of the exception of type E it throws; an exception of any
// other type passes through to the test, and a body that returns normally yields "(nothing
// thrown)", so a missing throw fails the comparison with the expected message.
template <class E>
std::string MessageOf(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const E& Error) {
    return Error.Message();
  }
  return "(nothing thrown)";
}

TEST(Connect, OpensTheConnectionAndRaisesOnConnect) {
  ScriptedPeer Peer;
  Peer.Send("+OK ready\r\n");
  Peer.Start();
  SocketPtr S = NewSocket();
  int Connects = 0;
  S->OnConnect = [&](TComponent* Sender) {
    EXPECT_EQ(Sender, S.get());
    ++Connects;
  };
  S->Host = "127.0.0.1";
  S->Port = Peer.Port();
  S->Connect();
  EXPECT_TRUE(S->Connected);
  EXPECT_EQ(Connects, 1);
  EXPECT_EQ(S->GetRemoteIP(), "127.0.0.1");
  // GetLocalAddress is expected to give the octets separated by commas, while GetRemoteIP gives
  // them dotted.
  EXPECT_EQ(S->GetLocalAddress(), "127,0,0,1");
  EXPECT_EQ(S->ReadLn(), "+OK ready\r\n");
  // A second Connect while the connection is open throws ESockError with "Already connected".
  EXPECT_EQ(MessageOf<ESockError>([&] { S->Connect(); }), "Already connected");
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

TEST(Connect, RefusedConnectionRaisesOnConnectionFailedThenFailsAndTheNextAttemptWorks) {
  RefusingPort Refusing;
  SocketPtr S = NewSocket();
  EventLog Log;
  S->OnConnect = [&](TComponent*) { Log.Mark("OnConnect"); };
  S->OnConnectionFailed = [&](TComponent*) { Log.Mark("OnConnectionFailed"); };
  S->Host = "127.0.0.1";
  S->Port = Refusing.Port();
  try {
    S->Connect();
    ADD_FAILURE() << "connected to a port that refuses";
  } catch (const ESockError& E) {
    Log.Mark(E.Message());
  }
  // Mark wraps its text in angle brackets, so the order shows that OnConnectionFailed is raised
  // before Connect throws "Connection Failed", and OnConnect is not raised at all.
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"<OnConnectionFailed>", "<Connection Failed>"}));
  EXPECT_FALSE(S->Connected);
  EXPECT_FALSE(S->Succeeded);

  // The same component is reused: a refused attempt must leave it able to connect to a listening
  // port.
  ScriptedPeer Peer;
  Peer.Send("+OK\r\n");
  Peer.Start();
  S->Port = Peer.Port();
  S->Connect();
  EXPECT_TRUE(S->Connected);
  EXPECT_EQ(S->ReadLn(), "+OK\r\n");
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

TEST(Connect, NegativeTimeOutFailsBeforeAnAttemptIsUnderWay) {
  ScriptedPeer Peer;
  Peer.Send("+OK\r\n");
  Peer.Start();
  SocketPtr S = NewSocket();
  int Connects = 0;
  S->OnConnect = [&](TComponent*) { ++Connects; };
  S->Host = "127.0.0.1";
  S->Port = Peer.Port();
  S->TimeOut = -1;
  // A negative TimeOut is rejected with ERangeError before any connect is started, which the
  // bound-port check below confirms.
  EXPECT_THROW(S->Connect(), ERangeError);
  // connect() binds a socket to a local port at once: an attempt left under
  // way, which would connect the component later, shows here already.
  net::TSocketAddress Local{};
  ASSERT_EQ(net::GetSockName(S->SocketHandle, Local), 0);
  EXPECT_EQ(Local.Port, 0) << "no connect was started";
  EXPECT_FALSE(S->Connected);
  EXPECT_EQ(Connects, 0);
  // With TimeOut 0 the same component then connects normally, so the rejected call left nothing
  // behind.
  S->TimeOut = 0;
  S->Connect();
  EXPECT_EQ(Connects, 1);
  EXPECT_EQ(S->ReadLn(), "+OK\r\n");
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

TEST(Resolve, DottedAddressIsUsedWithoutLookUpOrTimer) {
  SocketPtr S = NewSocket();
  S->ReportLevel = StatusLevel::Trace;
  EventLog Log;
  Log.RecordStatus(*S);
  S->OnHostResolved = [&](TComponent*) { Log.Mark("OnHostResolved"); };
  S->Host = "192.0.2.7";
  S->ResolveRemoteHost();
  // At Trace level the only status line is "Resolve Host" and OnHostResolved is not raised, so a
  // dotted address skips the lookup.
  EXPECT_EQ(Log.Lines, std::vector<std::string>{"Resolve Host"});
  EXPECT_EQ(S->GetRemoteIP(), "192.0.2.7");
}

TEST(Resolve, ProxyIsResolvedAndConnectedToInsteadOfHost) {
  ScriptedPeer Peer;
  Peer.Start();
  SocketPtr S = NewSocket();
  S->Host = "192.0.2.7";
  S->Port = 1;
  S->Proxy = "localhost";
  S->ProxyPort = Peer.Port();
  int Resolved = 0;
  S->OnHostResolved = [&](TComponent*) { ++Resolved; };
  S->Connect();
  EXPECT_TRUE(S->Connected);
  EXPECT_EQ(Resolved, 1);
  EXPECT_EQ(S->GetRemoteIP(), "127.0.0.1");
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

TEST(Resolve, UnresolvableNameFailsTheLookUpAndConnectReportsNullRemoteAddress) {
  SocketPtr S = NewSocket();
  S->Host = "no-such-host.invalid";
  EXPECT_EQ(MessageOf<ESockError>([&] { S->ResolveRemoteHost(); }), "Host Lookup Failed");
  // After a failed lookup, Connect reports "Null Remote Address" rather than the lookup failure.
  EXPECT_EQ(MessageOf<ESockError>([&] { S->Connect(); }), "Null Remote Address");
}

TEST(Resolve, OnInvalidHostIsAskedOnceAndMayFixTheHost) {
  ScriptedPeer Peer;
  Peer.Start();
  SocketPtr S = NewSocket();
  S->Port = Peer.Port();
  int Asked = 0;

  // A handler that gives a usable address: the connect goes on.
  S->Host = "no-such-host.invalid";
  // Handled arrives false; setting it true after putting a resolvable address in Host lets the
  // same Connect go on.
  S->OnInvalidHost = [&](bool& Handled) {
    EXPECT_FALSE(Handled);
    ++Asked;
    S->Host = "127.0.0.1";
    Handled = true;
  };
  S->Connect();
  EXPECT_TRUE(S->Connected);
  EXPECT_EQ(Asked, 1);
  S->Disconnect();

  // A handler whose new name fails too is not asked a second time.
  Asked = 0;
  S->Host = "no-such-host.invalid";
  S->OnInvalidHost = [&](bool& Handled) {
    ++Asked;
    S->Host = "still-no-such-host.invalid";
    Handled = true;
  };
  // The handler's new name fails too, yet it is asked only once per Connect.
  EXPECT_EQ(MessageOf<ESockError>([&] { S->Connect(); }), "Null Remote Address");
  EXPECT_EQ(Asked, 1);

  // A handler that declines.
  Asked = 0;
  // Host is still the unresolvable name left by the previous handler; leaving Handled false gives
  // the same failure.
  S->OnInvalidHost = [&](bool&) { ++Asked; };
  EXPECT_EQ(MessageOf<ESockError>([&] { S->Connect(); }), "Null Remote Address");
  EXPECT_EQ(Asked, 1);
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

// ---------------------------------------------------------------------------

struct DisconnectCase {
  std::int32_t ReportLevel;
  std::vector<std::string> Expected;
};

TEST(Disconnect, ReportsAtItsLevelsRaisesOnDisconnectAndMakesAFreshSocket) {
  // Each level adds lines: 8 reports "Disconnecting" and "Request Close Socket", 4 only the
  // latter, 0 none; OnDisconnect is raised at every level.
  const DisconnectCase Cases[] = {
      {8, {"Disconnecting", "Request Close Socket", "<OnDisconnect>"}},
      {4, {"Request Close Socket", "<OnDisconnect>"}},
      {0, {"<OnDisconnect>"}},
  };
  for (const DisconnectCase& C : Cases) {
    SCOPED_TRACE(C.ReportLevel);
    ScriptedPeer Peer;
    Peer.ExpectClose();
    Peer.Start();
    SocketPtr S = ConnectedTo(Peer);
    EventLog Log;
    Log.RecordStatus(*S);
    S->OnDisconnect = [&](TComponent*) { Log.Mark("OnDisconnect"); };
    S->ReportLevel = C.ReportLevel;
    S->Disconnect();
    EXPECT_EQ(Log.Lines, C.Expected);
    EXPECT_FALSE(S->Connected);
    // After Disconnect the component already holds a new valid socket handle, not InvalidSocket,
    // ready for the next Connect.
    EXPECT_NE(S->SocketHandle, net::InvalidSocket);
    EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
    EXPECT_TRUE(Peer.ClientClosed());
  }
}

TEST(PeerClose, WithNothingUnreadTheComponentClosesAndRaisesOnDisconnect) {
  // A reset and an orderly close from the peer must end the same way.
  for (const bool Reset : {false, true}) {
    SCOPED_TRACE(Reset ? "reset" : "close");
    ScriptedPeer Peer;
    Peer.WaitForSignal();  // until the component has seen the connection open
    if (Reset)
      Peer.Reset();
    else
      Peer.Close();
    Peer.Start();
    SocketPtr S = ConnectedTo(Peer);
    int Disconnects = 0;
    S->OnDisconnect = [&](TComponent*) { ++Disconnects; };
    EXPECT_TRUE(S->Connected);
    Peer.Signal();
    // The close arrives as an event, so messages are pumped until Connected drops.
    EXPECT_TRUE(PumpUntil([&] { return !S->Connected; }));
    EXPECT_EQ(Disconnects, 1);
    // Once the connection is gone, ReadLn returns the empty string.
    EXPECT_EQ(S->ReadLn(), "");
    EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
  }
}

TEST(PeerClose, APeerThatClosesRightAfterAcceptingDoesNotHangConnect) {
  // The connect and the close are handled in the same dispatch.
  for (int Round = 0; Round < 5; ++Round) {
    ScriptedPeer Peer;
    Peer.Close();
    Peer.Start();
    SocketPtr S = NewSocket();
    S->TimeOut = 5000;
    S->Host = "127.0.0.1";
    S->Port = Peer.Port();
    S->Connect();
    // With TimeOut 5000, TimedOut staying false shows that Connect returned on the connect itself
    // rather than at the time-out.
    EXPECT_FALSE(S->TimedOut);
    EXPECT_TRUE(PumpUntil([&] { return !S->Connected; }));
    EXPECT_EQ(S->ReadLn(), "");
    EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
  }
}

TEST(PeerClose, WithUnreadDataTheComponentStaysConnectedUntilTheOwnerCloses) {
  ScriptedPeer Peer;
  Peer.Send("+OK a\r\n+OK b\r\n").Close();
  Peer.Start();
  SocketPtr S = NewSocket();
  int Disconnects = 0;
  S->OnDisconnect = [&](TComponent*) { ++Disconnects; };
  // The close notification is handled by looking for unread data; that look
  // is the sign that the notification has been handled.
  int CloseHandled = 0;
  S->ReportLevel = StatusLevel::Trace;
  // CloseHandled counts the "Data Available" status lines, which are only reported at Trace level.
  S->OnStatus = [&](TComponent*, const std::string& Status) { CloseHandled += Status == "Data Available"; };
  S->Host = "127.0.0.1";
  S->Port = Peer.Port();
  S->Connect();
  ASSERT_TRUE(PumpUntil([&] { return CloseHandled > 0; }));
  EXPECT_TRUE(S->Connected);
  EXPECT_EQ(Disconnects, 0);

  EXPECT_EQ(S->ReadLn(), "+OK a\r\n");
  EXPECT_EQ(S->ReadLn(), "+OK b\r\n");
  EXPECT_EQ(S->ReadLn(), "");
  // Even with every line read and the peer gone, the component stays connected; only the owner's
  // Disconnect raises OnDisconnect.
  EXPECT_TRUE(S->Connected);
  EXPECT_EQ(Disconnects, 0);
  S->Disconnect();
  EXPECT_EQ(Disconnects, 1);
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

// ---------------------------------------------------------------------------

TEST(Destroy, ConnectedComponentClosesItsSocketWithoutEvents) {
  ScriptedPeer Peer;
  Peer.ExpectClose();
  Peer.Start();
  SocketPtr S = ConnectedTo(Peer);
  int Events = 0;
  S->ReportLevel = StatusLevel::Trace;
  S->OnStatus = [&](TComponent*, const std::string&) { ++Events; };
  S->OnDisconnect = [&](TComponent*) { ++Events; };
  // Dropping the last SocketPtr destroys the component: no status or OnDisconnect event may fire,
  // yet the socket is closed and WinsockRefCount returns to 0.
  S.reset();
  EXPECT_EQ(Events, 0);
  EXPECT_EQ(WinsockRefCount, 0);
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
  EXPECT_TRUE(Peer.ClientClosed());
}

TEST(Destroy, OwnerFreesTheComponentAndAFailingAbortDoesNotStopIt) {
  // A derived component whose Abort fails still closes and counts out.
  struct FailingAbort : TZedadedar {
    using TZedadedar::TZedadedar;
    void Abort() override {
      TZedadedar::Abort();
      throw Exception("abort failed");
    }
  };
  ScriptedPeer Peer;
  Peer.ExpectClose();
  Peer.Start();
  auto Owner = MakeComponent<TComponent>(nullptr);
  // Owner holds S and S is never deleted here; resetting Owner frees it, and the exception from
  // Abort must not keep its socket open or its count up.
  auto* S = new FailingAbort(Owner.get());
  S->Host = "127.0.0.1";
  S->Port = Peer.Port();
  S->Connect();
  // Each live component holds one WinsockRefCount reference.
  EXPECT_EQ(WinsockRefCount, 1);
  Owner.reset();
  EXPECT_EQ(WinsockRefCount, 0);
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
  EXPECT_TRUE(Peer.ClientClosed());
}

TEST(Startup, OnlyTheFirstComponentFillsTheStartUpLinesAndTheLastShutsDown) {
  SocketPtr First = NewSocket();
  ASSERT_EQ(First->WSAInfo->Count(), 6);
  EXPECT_EQ(First->WSAInfo->Strings(0), "Version= 1.1");
  EXPECT_EQ(First->WSAInfo->Strings(4).rfind("Max Sockets= ", 0), 0u);
  SocketPtr Second = NewSocket();
  EXPECT_EQ(Second->WSAInfo->Count(), 0);
  EXPECT_EQ(WinsockRefCount, 2);
  EXPECT_NE(First->SocketHandle, net::InvalidSocket);
  // Every component opens a socket of its own.
  EXPECT_NE(Second->SocketHandle, First->SocketHandle);
  First.reset();
  EXPECT_EQ(WinsockRefCount, 1);
  Second.reset();
  EXPECT_EQ(WinsockRefCount, 0);
}

TEST(CertifyConnect, ReturnsOnlyWhileConnectedAndAsksOnConnectionRequiredOnce) {
  ScriptedPeer Peer;
  Peer.Start();
  SocketPtr S = NewSocket();
  S->Host = "127.0.0.1";
  S->Port = Peer.Port();
  // The plain exception, not a socket error.
  auto NotConnected = [&] {
    try {
      S->CertifyConnect();
    } catch (const ESockError&) {
      return std::string("ESockError");
    } catch (const Exception& E) {
      return E.Message();
    }
    return std::string("(nothing thrown)");
  };
  EXPECT_EQ(NotConnected(), "Not Connected");

  int Asked = 0;
  // Setting Handled without connecting still leaves CertifyConnect throwing, after a single call
  // of the handler.
  S->OnConnectionRequired = [&](bool& Handled) {
    ++Asked;
    Handled = true;  // claims to have connected, but has not
  };
  EXPECT_EQ(NotConnected(), "Not Connected");
  EXPECT_EQ(Asked, 1);

  // A handler that really connects makes CertifyConnect return.
  S->OnConnectionRequired = [&](bool& Handled) {
    S->Connect();
    Handled = true;
  };
  S->CertifyConnect();
  EXPECT_TRUE(S->Connected);
  EXPECT_TRUE(Peer.Finish()) << Peer.ErrorText();
}

// ---------------------------------------------------------------------------

struct RoutedMessage {
  const char* What;
  std::uint32_t Msg;
  bool SameSocket;
  bool Reaches;
};

TEST(MessageWindow, OnlySocketMessagesOfTheCurrentSocketReachTheHandler) {
  // A message number just below SocketMessage is ignored, and a socket message for a handle other
  // than the current one, as a closed socket's would be, is dropped.
  const RoutedMessage Cases[] = {
      {"below the socket messages", SocketMessage - 1, true, false},
      {"socket message", SocketMessage, true, true},
      {"socket message of a closed socket", SocketMessage, false, false},
  };
  SocketPtr S = NewSocket();
  for (const RoutedMessage& C : Cases) {
    SCOPED_TRACE(C.What);
    int Arrived = 0;
    S->OnDataArrived = [&](TComponent*) { ++Arrived; };
    const std::uint32_t Socket = C.SameSocket ? S->SocketHandle : S->SocketHandle + 1u;
    win::SendWindowMessage(S->Handle, C.Msg, Socket, win::MakeLong(net::FdRead, 0));
    // The count is checked right after the call, so the message must be handled before
    // SendWindowMessage returns.
    EXPECT_EQ(Arrived, C.Reaches ? 1 : 0);
  }
  // An exception from the data handler stays inside the notification handler.
  S->OnDataArrived = [](TComponent*) { throw Exception("handler failed"); };
  // No check follows: the test passes only if the handler's exception does not escape
  // SendWindowMessage.
  win::SendWindowMessage(S->Handle, SocketMessage, S->SocketHandle, win::MakeLong(net::FdRead, 0));
}

}  // namespace
}  // namespace pelicore::test
