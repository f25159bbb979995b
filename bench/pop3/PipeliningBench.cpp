// Get summary over a distant link: 200 summaries (TOP n 0 and LIST n each)
// from the private Dovecot through a loopback proxy that delivers each
// direction D ms late (bench/support/DelayProxy.h), at D = 0, 5 and 25 ms.
//
// Sides, taking turns round by round, each a whole session (connect, login,
// the summaries, QUIT) since that is what the user waits for:
// - pelicore with read-ahead (Dovecot announces PIPELINING);
// - pelicore in lock-step (ReadAhead off), today's behaviour;
// - Python's poplib sending the same commands in lock-step;
// - the link's floor: a bare client that sends every TOP and LIST at once
//   after its login and then reads the replies.
// The summaries alone (from the first TOP to the last reply) are shown too.
//
//   pop3_pipelining_bench [messages=200] [rounds=3] [delays=0,5,25]

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/BareClient.h"
#include "bench/support/DelayProxy.h"
#include "bench/support/Measure.h"
#include "platform/Exceptions.h"
#include "pop3/NMpop3.h"
#include "tests/pop3/support/DovecotServer.h"

using namespace pelicore;
using Clock = std::chrono::steady_clock;

namespace {

// The poplib side, written to a file and run once per round. It times the whole session, and
// separately the loop that starts after STAT. For each message it checks that TOP holds that
// message's Message-ID and that the second field of the LIST reply is the message number n. It
// prints three numbers on one line for PoplibPass to parse.
const char* const kPoplibScript = R"(import poplib, sys, time
port, user, password, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
start = time.perf_counter()
p = poplib.POP3('127.0.0.1', port)
p.user(user)
p.pass_(password)
p.stat()
right = 0
first = time.perf_counter()
for n in range(1, count + 1):
    top = p.top(n, 0)[1]
    size = p.list(n).split()
    if (b'Message-ID: <%d@bench.example.test>' % n) in top and size[1] == str(n).encode():
        right += 1
summaries = time.perf_counter() - first
p.quit()
print(time.perf_counter() - start, summaries, right)
)";

std::vector<std::string> Corpus(int Count) {
  std::vector<std::string> Messages;
  for (int I = 1; I <= Count; ++I)
    Messages.push_back("Subject: Bench message " + std::to_string(I) + "\nFrom: Bench <bench@example.test>\n" +
                       "Message-ID: <" + std::to_string(I) + "@bench.example.test>\nTo: pelicore@example.test\n" +
                       "Date: Mon, 1 Jan 2024 00:00:00 +0000\n\nA small body.\nSecond line.\n");
  return Messages;
}

double Since(Clock::time_point T) { return std::chrono::duration<double>(Clock::now() - T).count(); }

// One session of ours; Summaries gets the seconds of the summaries alone.
double OurPass(int Port, int Count, bool Ahead, double& Summaries) {
  const auto Start = Clock::now();
  ComponentPtr<TNMPOP3> Pop = MakeComponent<TNMPOP3>(nullptr);
  Pop->Host = "127.0.0.1";
  Pop->Port = Port;
  Pop->UserID = "bench";
  Pop->Password = "bench";
  // The only difference between the read-ahead side and the lock-step side.
  Pop->ReadAhead = Ahead;
  Pop->Connect();
  // A count other than the corpus size would break the per-message checks below, so the run stops
  // here.
  if (Pop->MailCount != Count) throw std::runtime_error("unexpected message count");
  // Read-ahead figures mean nothing unless the server announces PIPELINING, so without it the run
  // fails.
  if (Ahead && !Pop->HasCapability("PIPELINING")) throw std::runtime_error("the server does not pipeline");
  const auto First = Clock::now();
  for (int N = 1; N <= Count; ++N) {
    Pop->GetSummary(N);
    // Under read-ahead, a reply paired with the wrong command would show up here as another
    // message's Message-ID.
    if (Pop->Summary->MessageId != "<" + std::to_string(N) + "@bench.example.test>" || Pop->Summary->Bytes <= 0)
      throw std::runtime_error("wrong summary for message " + std::to_string(N));
  }
  Summaries = Since(First);
  Pop->Disconnect();
  return Since(Start);
}

// The floor: every command at once after the login.
double FloorPass(int Port, int Count, double& Summaries, int& Right) {
  const auto Start = Clock::now();
  bench::BareClient C(Port);
  C.LogIn("bench", "bench");
  // STAT is sent and answered before First is taken, as in the Python script, so the summaries
  // alone cover the same span on both sides.
  C.Send("STAT");
  C.Line();
  const auto First = Clock::now();
  std::string Batch;
  // For Count = 2 the batch is "TOP 1 0\r\nLIST 1\r\nTOP 2 0\r\nLIST 2". The last line end is left
  // to Send, just as for STAT above.
  for (int N = 1; N <= Count; ++N) {
    if (N > 1) Batch += "\r\n";
    Batch += "TOP " + std::to_string(N) + " 0\r\nLIST " + std::to_string(N);
  }
  C.Send(Batch);  // one send
  Right = 0;
  for (int N = 1; N <= Count; ++N) {
    const std::string Number = std::to_string(N);
    // Replies come back in command order: TOP's status line, its headers up to the dot, then
    // LIST's "+OK n size". ReadToDot runs before Status is tested, so the headers are consumed
    // even after a failed status line.
    const bool Status = C.Line().starts_with("+OK");
    const bool Top = C.ReadToDot("Message-ID: <" + Number + "@bench.example.test>\r\n") && Status;
    if (Top && C.Line().starts_with("+OK " + Number + " ")) ++Right;
  }
  Summaries = Since(First);
  C.Quit();
  return Since(Start);
}

double PoplibPass(const std::string& Script, int Port, int Count, double& Summaries, int& Right) {
  const std::string Cmd =
      "/usr/bin/python3 " + Script + " " + std::to_string(Port) + " bench bench " + std::to_string(Count);
  // With pclose as the deleter, the pipe is closed and the script waited for when Out leaves
  // scope, also on the throw below.
  std::unique_ptr<FILE, int (*)(FILE*)> Out(popen(Cmd.c_str(), "r"), pclose);
  char Line[160] = {};
  double Seconds = -1;
  // A missing python3, a script error or output that is not three numbers all end up here as one
  // failure.
  if (!Out || !std::fgets(Line, sizeof Line, Out.get()) ||
      std::sscanf(Line, "%lf %lf %d", &Seconds, &Summaries, &Right) != 3)
    throw std::runtime_error("the poplib pass failed");
  return Seconds;
}

// Median and range in seconds, for example "1.234 s (1.100-1.500)".
std::string Ms(const bench::Samples& S) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.3f s (%.3f-%.3f)", S.Median(), S.Min(), S.Max());
  return Text;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const int Count = argc > 1 ? std::atoi(argv[1]) : 200;
  const int Rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<int> Delays{0, 5, 25};
  if (argc > 3) {
    Delays.clear();
    // A comma list such as "0,25" replaces the defaults. atoi reads a part that is not a number as
    // 0 ms.
    std::stringstream List(argv[3]);
    for (std::string D; std::getline(List, D, ',');) Delays.push_back(std::atoi(D.c_str()));
  }
  if (test::DovecotServer::BinaryPath().empty()) {
    std::printf("dovecot is not installed (package dovecot-pop3d); nothing to measure\n");
    return 0;
  }
  // Without python3 the poplib side is left out rather than failing the run.
  const bool HavePython = access("/usr/bin/python3", X_OK) == 0;
  bench::Checks Check;
  try {
    test::DovecotServer Server;
    Server.AddUser("bench", "bench", Corpus(Count));
    Server.Start();
    // The process id keeps concurrent runs from writing the same script file.
    const std::string Script = "/tmp/pelicore-pipelining-bench-" + std::to_string(getpid()) + ".py";
    if (HavePython) std::ofstream(Script) << kPoplibScript;
    // Deletes the script when the try block ends, whether by normal exit or by exception.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> RemoveScript(
        &Script, [](const std::string* Name) { std::remove(Name->c_str()); });

    std::printf(
        "Get summary of %d messages through a proxy delaying each direction D ms; whole sessions "
        "(connect to QUIT), median (fastest-slowest) of %d rounds taking turns\n",
        Count, Rounds);
    for (const int Delay : Delays) {
      // One proxy per delay, shared by all sides and rounds at that delay.
      bench::DelayProxy Proxy(Server.Port(), std::chrono::milliseconds(Delay));
      bench::Samples Ahead, Lock, Poplib, Floor, AheadS, LockS, PoplibS, FloorS;
      // Within each round the sides run one after another, so any slow drift of the link or the
      // server falls on all of them, not on one.
      for (int R = 0; R < Rounds; ++R) {
        // S and Right are reused, and each pass overwrites them before they are read.
        double S = 0;
        int Right = 0;
        Ahead.Add(OurPass(Proxy.Port(), Count, true, S));
        AheadS.Add(S);
        Floor.Add(FloorPass(Proxy.Port(), Count, S, Right));
        FloorS.Add(S);
        // A wrong count is recorded rather than thrown, so the other sides are still measured.
        // ExitCode reports it at the end.
        Check.Expect(Right == Count, "floor: " + std::to_string(Right) + " summaries right");
        Lock.Add(OurPass(Proxy.Port(), Count, false, S));
        LockS.Add(S);
        if (HavePython) {
          Poplib.Add(PoplibPass(Script, Proxy.Port(), Count, S, Right));
          PoplibS.Add(S);
          Check.Expect(Right == Count, "poplib: " + std::to_string(Right) + " summaries right");
        }
      }
      std::printf("D = %d ms\n", Delay);
      std::printf("  pelicore, read-ahead: %-28s summaries alone %s\n", Ms(Ahead).c_str(), Ms(AheadS).c_str());
      std::printf("  pelicore, lock-step:  %-28s summaries alone %s\n", Ms(Lock).c_str(), Ms(LockS).c_str());
      if (HavePython)
        std::printf("  poplib, lock-step:    %-28s summaries alone %s\n", Ms(Poplib).c_str(), Ms(PoplibS).c_str());
      std::printf("  floor, all at once:   %-28s summaries alone %s\n", Ms(Floor).c_str(), Ms(FloorS).c_str());
      // Ratios of medians: read-ahead against the floor, and against lock-step at the same delay.
      std::printf(
          "  read-ahead takes %s x the floor's time (target at 25 ms: 1.5), %s x lock-step's "
          "(target at 0 ms: at most 1)\n",
          bench::RatioText(Ahead, Floor).c_str(), bench::RatioText(Ahead, Lock).c_str());
      std::printf("  summaries alone: %s x the floor's\n", bench::RatioText(AheadS, FloorS).c_str());
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "benchmark failed: %s\n", E.what());
    return 1;
  }
  // Printed only after every delay has run. A failed Expect shows in the summary and in the exit
  // code.
  std::printf("%s\n", Check.Summary().c_str());
  return Check.ExitCode();
}
