// Short POP3 sessions (greeting, USER, PASS, STAT, RETR 1, QUIT) against the
// demo server and, in the same run, against the test Dovecot holding the same
// sample messages: first one session after another, then a burst of clients
// at once. Plain blocking clients, so both servers see the same load. The two
// servers take turns for several rounds; each figure is the median round and
// the range of the rounds.
//
//   demo_server_bench [sessions=200] [clients=50] [rounds=5]

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/Measure.h"
#include "tests/pop3/support/DovecotServer.h"
#include "tests/support/Loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// A blocking client over one loopback socket. FBuffer keeps any bytes received past the last reply
// taken, so the next read starts from them.
class Connection {
 public:
  // The port is narrowed to 16 bits. A failed connect throws, which ends the session and with it
  // the run.
  explicit Connection(int Port) : FSocket(pelicore::test::ConnectToLoopback(static_cast<std::uint16_t>(Port))) {
    if (!FSocket.Valid()) throw std::runtime_error("connect");
  }
  // Appends CR LF. With MSG_NOSIGNAL a closed peer shows up as a short send, which throws, instead
  // of a SIGPIPE ending the process.
  void Send(const std::string& Line) {
    const std::string Out = Line + "\r\n";
    if (::send(FSocket.Get(), Out.data(), Out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Out.size()))
      throw std::runtime_error("send");
  }
  // Reads until the text ends with End; returns it.
  std::string Until(const std::string& End) {
    // The buffer is searched before any recv, so a reply that arrived with the previous one costs
    // no further call.
    for (;;) {
      const std::size_t At = FBuffer.find(End);
      if (At != std::string::npos) {
        std::string Got = FBuffer.substr(0, At + End.size());
        FBuffer.erase(0, At + End.size());
        return Got;
      }
      char Chunk[65536];
      const ssize_t N = ::recv(FSocket.Get(), Chunk, sizeof Chunk, 0);
      // Zero (the peer closed) and -1 (an error) both end the session with an exception.
      if (N <= 0) throw std::runtime_error("the server closed early");
      FBuffer.append(Chunk, static_cast<std::size_t>(N));
    }
  }
  // Takes one status line; anything not starting with +OK, such as -ERR, throws with that line in
  // the message.
  std::string Reply() {
    std::string R = Until("\r\n");
    if (R.rfind("+OK", 0) != 0) throw std::runtime_error("refused: " + R);
    return R;
  }

 private:
  pelicore::test::SocketHandle FSocket;
  std::string FBuffer;
};

// One session; returns its length in seconds and the size of message 1.
double Session(int Port, std::size_t& Retrieved) {
  // The time covers the connect and every exchange up to the reply to QUIT.
  const auto Start = Clock::now();
  Connection C(Port);
  C.Reply();
  C.Send("USER demo");
  C.Reply();
  C.Send("PASS demo");
  C.Reply();
  C.Send("STAT");
  C.Reply();
  C.Send("RETR 1");
  C.Reply();
  // After RETR's status line, the message runs up to the CR LF "." CR LF terminator; Retrieved
  // counts its bytes, terminator included.
  Retrieved = C.Until("\r\n.\r\n").size();
  C.Send("QUIT");
  C.Reply();
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

struct Figures {
  double Seconds;  // the whole run
  double Slowest;  // the slowest session
};

// Total is the wall time of all sessions in a row, and Slowest the longest single one. For
// example, 200 sessions of about 1 ms each give a Total near 0.2 s.
Figures OneAfterAnother(int Port, int Sessions) {
  double Slowest = 0;
  std::size_t Size = 0;
  const auto Start = Clock::now();
  for (int I = 0; I < Sessions; ++I) Slowest = std::max(Slowest, Session(Port, Size));
  const double Total = std::chrono::duration<double>(Clock::now() - Start).count();
  return {Total, Slowest};
}

// Each thread writes only its own slot of Times, so no lock is needed. The references captured
// below stay valid because every thread is joined before the function returns.
Figures Burst(int Port, int Clients) {
  std::vector<double> Times(static_cast<std::size_t>(Clients));
  std::vector<std::thread> Threads;
  Threads.reserve(static_cast<std::size_t>(Clients));
  const auto Start = Clock::now();
  for (int I = 0; I < Clients; ++I)
    Threads.emplace_back([&, I] {
      std::size_t Size = 0;
      Times[static_cast<std::size_t>(I)] = Session(Port, Size);
    });
  for (auto& T : Threads) T.join();
  const double Total = std::chrono::duration<double>(Clock::now() - Start).count();
  return {Total, *std::max_element(Times.begin(), Times.end())};
}

int StartDemo(const std::string& Folder, pid_t& Pid) {
  int Out[2];
  if (::pipe(Out) != 0) throw std::runtime_error("pipe");
  Pid = ::fork();
  if (Pid == 0) {
    ::dup2(Out[1], 1);
    ::execl(DEMO_SERVER, DEMO_SERVER, "--port", "0", "--folder", Folder.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the exit handlers and the stdio buffers the child
    // inherited from the fork.
    _exit(127);
  }
  ::close(Out[1]);
  std::string Line;
  char Ch;
  while (::read(Out[0], &Ch, 1) == 1 && Ch != '\n') Line += Ch;
  ::close(Out[0]);
  const std::size_t At = Line.find("127.0.0.1:");
  if (At == std::string::npos) throw std::runtime_error("the demo server did not start: " + Line);
  return std::atoi(Line.c_str() + At + 10);
}

// The rounds of one server: run times and slowest sessions.
struct Rounds {
  // Seconds holds whole-run times in seconds, and Slowest holds milliseconds, since Add multiplies
  // by 1000.
  pelicore::bench::Samples Seconds, Slowest;
  void Add(const Figures& F) {
    Seconds.Add(F.Seconds);
    Slowest.Add(F.Slowest * 1000);
  }
};

void Print(const char* What, int Count, const Rounds& Ours, const Rounds& Theirs) {
  using pelicore::bench::RateText;
  std::printf("%-18s demo %s, slowest %s | Dovecot %s, slowest %s | %s x\n", What,
              RateText(Count, Ours.Seconds, "sessions/s").c_str(),
              pelicore::bench::ValueText(Ours.Slowest, 1, "ms").c_str(),
              RateText(Count, Theirs.Seconds, "sessions/s").c_str(),
              pelicore::bench::ValueText(Theirs.Slowest, 1, "ms").c_str(),
              pelicore::bench::RatioText(Theirs.Seconds, Ours.Seconds).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int Sessions = argc > 1 ? std::atoi(argv[1]) : 200;
  const int Clients = argc > 2 ? std::atoi(argv[2]) : 50;
  // Without a Dovecot binary there is nothing to compare, so the run exits with 1 before any
  // server starts.
  if (pelicore::test::DovecotServer::BinaryPath().empty()) {
    std::printf("no dovecot installed\n");
    return 1;
  }
  std::vector<std::string> Messages;
  std::vector<std::filesystem::path> Files;
  for (const auto& E : std::filesystem::directory_iterator(DEMO_MAILBOX))
    if (E.path().extension() == ".eml") Files.push_back(E.path());
  // Sorted by path, so Dovecot receives the messages in a fixed order.
  std::sort(Files.begin(), Files.end());
  for (const auto& F : Files) {
    std::string Text;
    // A file that cannot be opened still adds an empty message, so the message count is kept.
    if (FILE* In = std::fopen(F.c_str(), "rb")) {
      char Chunk[4096];
      for (std::size_t N; (N = std::fread(Chunk, 1, sizeof Chunk, In)) > 0;) Text.append(Chunk, N);
      std::fclose(In);
    }
    Messages.push_back(Text);
  }
  pelicore::test::DovecotServer Dovecot;
  Dovecot.AddUser("demo", "demo", Messages);
  Dovecot.Start();
  pid_t Demo = -1;
  const int DemoPort = StartDemo(DEMO_MAILBOX, Demo);

  // One warm-up session each, then the figures.
  std::size_t Size = 0;
  // The results are discarded: each server's first session stays out of the rounds.
  Session(DemoPort, Size);
  Session(Dovecot.Port(), Size);
  const int RoundCount = argc > 3 ? std::atoi(argv[3]) : 5;
  std::printf(
      "%d sessions one after another, then %d clients at once (login, STAT, RETR 1, QUIT); %d rounds taking "
      "turns, median (range)\n",
      Sessions, Clients, RoundCount);
  Rounds SerialDemo, SerialDovecot, BurstDemo, BurstDovecot;
  // Within each round the servers alternate, serial and then burst, so any drift over the run
  // falls on both alike.
  for (int R = 0; R < RoundCount; ++R) {
    SerialDemo.Add(OneAfterAnother(DemoPort, Sessions));
    SerialDovecot.Add(OneAfterAnother(Dovecot.Port(), Sessions));
    BurstDemo.Add(Burst(DemoPort, Clients));
    BurstDovecot.Add(Burst(Dovecot.Port(), Clients));
  }
  Print("one after another", Sessions, SerialDemo, SerialDovecot);
  Print("burst", Clients, BurstDemo, BurstDovecot);
  ::kill(Demo, SIGTERM);
  ::waitpid(Demo, nullptr, 0);
  return 0;
}
