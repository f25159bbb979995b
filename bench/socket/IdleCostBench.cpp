// Idle cost: the processor time a ReadLn uses while it waits, with a time-out,
// on a peer that accepts and then sends nothing; several rounds, reported as
// the median and the range.
//
//   socket_idle_bench [seconds=10] [rounds=3]

#include <QCoreApplication>

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/support/Measure.h"
#include "bench/support/ProcessorTime.h"
#include "platform/Component.h"
#include "socket/Psock.h"
#include "tests/support/Loopback.h"

using pelicore::bench::ProcessorSeconds;

namespace {

// Processor seconds of one ReadLn that waits Seconds for a silent peer.
double IdleWait(int Seconds) {
  // The silent peer: accepts, then blocks until the client goes.
  const pelicore::test::LoopbackListener Listener(1);
  std::thread Peer([&Listener] {
    const pelicore::test::SocketHandle C = Listener.Accept(std::chrono::seconds(30));
    char Byte;
    while (C.Valid() && ::recv(C.Get(), &Byte, 1, 0) > 0) {
    }
  });
  double Used = 0;
  {
    auto C = pelicore::MakeComponent<pelicore::TZedadedar>(nullptr);
    C->Host = "127.0.0.1";
    C->Port = Listener.Port();
    C->Connect();
    C->TimeOut = Seconds * 1000;
    const double Before = ProcessorSeconds();
    const auto Start = std::chrono::steady_clock::now();
    try {
      C->ReadLn();
      std::printf("ReadLn returned before the time-out\n");
    } catch (const pelicore::EAbortError&) {
    }
    Used = ProcessorSeconds() - Before;
    const double Waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    std::printf("  round: waited %.2f s (TimedOut %s) using %.4f s of processor time\n", Waited,
                C->TimedOut ? "set" : "not set", Used);
  }
  Peer.join();
  return Used;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const int Seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int Rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  pelicore::bench::Samples Used;
  for (int R = 0; R < Rounds; ++R) Used.Add(IdleWait(Seconds));
  std::printf("ReadLn waiting %d s on a silent peer, %d rounds: %s of processor time, median (least-most)\n", Seconds,
              Rounds, pelicore::bench::ValueText(Used, 4, "s").c_str());
  return 0;
}
