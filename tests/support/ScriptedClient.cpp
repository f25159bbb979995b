/*
 * Wraps a ScriptPlayer as a TCP client. Steps are queued through chainable methods; Start() starts
 * the deadline and a thread that connects to the loopback port and plays the script. FEnded is set
 * when that thread is done, so the test can poll Ended() while pumping its loop. Failing to
 * connect ends the script through GiveUp(), which records an error.
 */
#include "tests/support/ScriptedClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelicore::test {

ScriptedClient::ScriptedClient(std::uint16_t Port, Ms Deadline) : FPort(Port), FPlayer(Deadline) {}

ScriptedClient::~ScriptedClient() {
  // Ends any wait at once, so the join does not last until the deadline.
  FPlayer.RequestStop();
  if (FThread.joinable()) FThread.join();
  FPlayer.CloseConnection();
}

ScriptedClient& ScriptedClient::Send(std::string Bytes) {
  FPlayer.Send(std::move(Bytes), 0, Ms(0));
  return *this;
}

ScriptedClient& ScriptedClient::ExpectLine(std::string Line) {
  FPlayer.ExpectLine(std::move(Line));
  return *this;
}

ScriptedClient& ScriptedClient::Pause(Ms Delay) {
  FPlayer.Pause(Delay);
  return *this;
}

ScriptedClient& ScriptedClient::Close() {
  FPlayer.Close();
  return *this;
}

ScriptedClient& ScriptedClient::ExpectClose() {
  FPlayer.ExpectClose();
  return *this;
}

void ScriptedClient::Start() {
  FPlayer.StartClock();
  FThread = std::thread([this] { Run(); });
}

bool ScriptedClient::Finish() {
  // Joins without a stop request, so the script runs to its end or to the deadline; only recorded
  // errors decide the result.
  if (FThread.joinable()) FThread.join();
  FPlayer.CloseConnection();
  return FPlayer.Errors().empty();
}

std::string ScriptedClient::Received() const { return FPlayer.Received(); }
std::string ScriptedClient::ErrorText() const { return FPlayer.ErrorText(); }

void ScriptedClient::Run() {
  const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(FPort);
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (Socket < 0 || ::connect(Socket, reinterpret_cast<const sockaddr*>(&A), sizeof A) != 0) {
    if (Socket >= 0) ::close(Socket);
    FPlayer.GiveUp("could not connect to port " + std::to_string(FPort));
  } else {
    sockaddr_in Local{};
    socklen_t Len = sizeof Local;
    // Stored only when getsockname succeeds; otherwise LocalPort() stays 0.
    if (::getsockname(Socket, reinterpret_cast<sockaddr*>(&Local), &Len) == 0) FLocalPort = ntohs(Local.sin_port);
    FPlayer.Play(Socket);
  }
  // Set after Play() returns, and the thread reads nothing afterwards, so Received() no longer
  // grows once Ended() is true.
  FEnded = true;
}

}  // namespace pelicore::test
