// Processor time of a CaptureString (and of a SendStream to a peer that reads
// nothing) waiting on a silent loopback peer until its time-out, against the
// wall time of the wait; several rounds, reported as the median and the range.
//
//   socket_capture_idle_bench [seconds=10] [rounds=3]

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/Measure.h"
#include "bench/support/ProcessorTime.h"
#include "platform/Component.h"
#include "platform/Streams.h"
#include "socket/Psock.h"
#include "tests/support/Loopback.h"

namespace {

// The waiting thread's own time only, whatever other threads the process runs.
double ProcessorSeconds() { return pelicore::bench::ProcessorSeconds(RUSAGE_THREAD); }

template <class F>
double Measure(const char* What, F&& Wait) {
  const double Before = ProcessorSeconds();
  const auto Start = std::chrono::steady_clock::now();
  try {
    Wait();
    std::printf("%s returned before the time-out\n", What);
  } catch (const pelicore::EAbortError&) {
  }
  const double Waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  const double Used = ProcessorSeconds() - Before;
  std::printf("  %-40s waited %5.2f s using %.4f s of processor time\n", What, Waited, Used);
  return Used;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const int Seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int Rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  pelicore::bench::Samples Capture, Send;
  for (int R = 0; R < Rounds; ++R) {
    const pelicore::test::LoopbackListener Listener(1);
    auto C = pelicore::MakeComponent<pelicore::TZedadedar>(nullptr);
    C->Host = "127.0.0.1";
    C->Port = Listener.Port();
    C->Connect();
    // The peer is accepted and then neither sends nor reads until the waits end.
    const pelicore::test::SocketHandle Peer = Listener.Accept();

    C->TimeOut = Seconds * 1000;
    std::string Text;
    Capture.Add(Measure("CaptureString on a silent peer", [&] { C->CaptureString(Text, -1); }));

    // SendStream arms no time-out: a timer of the test cancels it.
    auto Cancel = pelicore::MakeComponent<pelicore::TThreadTimer>(nullptr);
    Cancel->SetInterval(static_cast<std::uint32_t>(Seconds * 1000));
    Cancel->SetOnTimer([&](pelicore::TComponent*) {
      Cancel->SetEnabled(false);
      C->Cancel();
    });
    pelicore::TMemoryStream Stream;
    Stream.SetSize(64 << 20);
    Send.Add(Measure("SendStream to a peer that reads nothing", [&] { C->SendStream(Stream); }));
  }
  std::printf("waiting %d s, %d rounds, processor time as median (least-most):\n", Seconds, Rounds);
  std::printf("  CaptureString on a silent peer           %s\n", pelicore::bench::ValueText(Capture, 4, "s").c_str());
  std::printf("  SendStream to a peer that reads nothing  %s\n", pelicore::bench::ValueText(Send, 4, "s").c_str());
  return 0;
}
