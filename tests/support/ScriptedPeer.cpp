/*
 * Wraps a ScriptPlayer as a one-connection TCP server. The listener opens at construction; Start()
 * starts the deadline and a thread that accepts one client, plays the script on it and then keeps
 * recording. Finish() waits for the script, requests the stop that ends recording, then joins. The
 * destructor requests the stop first, so an unfinished script does not hold it up until the
 * deadline.
 */
#include "tests/support/ScriptedPeer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace pelicore::test {

ScriptedPeer::ScriptedPeer(Ms Deadline) : FPlayer(Deadline), FListener(4) {}

ScriptedPeer::~ScriptedPeer() {
  FPlayer.RequestStop();
  if (FThread.joinable()) FThread.join();
  FPlayer.CloseConnection();
}

ScriptedPeer& ScriptedPeer::ExpectLine(std::string Line) {
  FPlayer.ExpectLine(std::move(Line));
  return *this;
}

ScriptedPeer& ScriptedPeer::ExpectBytes(std::size_t Count) {
  FPlayer.ExpectBytes(Count);
  return *this;
}

ScriptedPeer& ScriptedPeer::Send(std::string Bytes, std::size_t ChunkSize, Ms Gap) {
  FPlayer.Send(std::move(Bytes), ChunkSize, Gap);
  return *this;
}

ScriptedPeer& ScriptedPeer::Pause(Ms Delay) {
  FPlayer.Pause(Delay);
  return *this;
}

ScriptedPeer& ScriptedPeer::WaitForSignal() {
  FPlayer.WaitForSignal();
  return *this;
}

void ScriptedPeer::Signal() { FPlayer.Signal(); }

ScriptedPeer& ScriptedPeer::Close() {
  FPlayer.Close();
  return *this;
}

ScriptedPeer& ScriptedPeer::Reset() {
  FPlayer.Reset();
  return *this;
}

ScriptedPeer& ScriptedPeer::ExpectClose() {
  FPlayer.ExpectClose();
  return *this;
}

void ScriptedPeer::Start() {
  FPlayer.StartClock();
  FThread = std::thread([this] { Run(); });
}

bool ScriptedPeer::Finish() {
  // Without a thread, WaitForEnd() would block forever, since nothing would end the script.
  if (!FThread.joinable()) {
    FPlayer.Fail("Finish() without Start()");
    return false;
  }
  // Each step is bounded by the deadline, and so is accepting, so this wait is bounded too.
  FPlayer.WaitForEnd();
  // Ends Record()'s slice loop, which then drains what has already arrived before the thread
  // exits.
  FPlayer.RequestStop();
  FThread.join();
  FPlayer.CloseConnection();
  // Both must hold: every step played, and no error recorded, including any added through Fail()
  // after the script.
  return FPlayer.ScriptDone() && FPlayer.Errors().empty();
}

std::string ScriptedPeer::Received() const { return FPlayer.Received(); }
std::vector<std::string> ScriptedPeer::Errors() const { return FPlayer.Errors(); }
std::string ScriptedPeer::ErrorText() const { return FPlayer.ErrorText(); }
bool ScriptedPeer::ClientClosed() const { return FPlayer.OtherSideClosed(); }
bool ScriptedPeer::ScriptDone() const { return FPlayer.ScriptDone(); }

void ScriptedPeer::Run() {
  const int Connection = Accept();
  if (Connection < 0) {
    // Marks the script ended, so Finish()'s WaitForEnd() returns.
    FPlayer.GiveUp("no client connected");
    return;
  }
  FPlayer.Play(Connection);
  // Go on recording until Finish(), then take in what has arrived by then.
  FPlayer.Record();
}

int ScriptedPeer::Accept() {
  constexpr Ms Slice{20};
  while (!FPlayer.Stopping() && FPlayer.Remaining() > Ms(0)) {
    pollfd P{FListener.Fd(), POLLIN, 0};
    // Polls in slices so a stop request or the deadline ends the wait; a timeout just loops to
    // recheck.
    if (::poll(&P, 1, static_cast<int>(std::min(FPlayer.Remaining(), Slice).count())) <= 0) continue;
    const int Connection = ::accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is retried while time remains.
    if (Connection < 0) continue;
    const int One = 1;
    ::setsockopt(Connection, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
    return Connection;
  }
  return -1;
}

}  // namespace pelicore::test
