// Bulk transfer throughput over loopback: SendStream to a plain recv loop and
// CaptureStream from a plain send loop, each against a plain blocking
// send/recv pair moving the same number of bytes in the same run. The streams
// generate and count bytes without storing them, so 1 GiB needs no memory.

#include <QCoreApplication>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/support/Measure.h"
#include "platform/Component.h"
#include "platform/Streams.h"
#include "socket/Psock.h"
#include "tests/support/Loopback.h"

namespace {

namespace test = pelicore::test;

using Clock = std::chrono::steady_clock;
constexpr std::size_t Chunk = 65536;

// Size bytes of a repeating pattern, generated on reading.
class PatternStream : public pelicore::TStream {
 public:
  explicit PatternStream(std::int64_t Size) : FSize(Size) {
    for (std::size_t I = 0; I < sizeof FPattern; ++I) FPattern[I] = static_cast<char>(I * 7);
  }
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    const std::int64_t N = std::max<std::int64_t>(0, std::min(Count, FSize - FPosition));
    auto* Out = static_cast<char*>(Buffer);
    for (std::int64_t Done = 0; Done < N;) {
      const auto Offset = static_cast<std::size_t>((FPosition + Done) % static_cast<std::int64_t>(sizeof FPattern));
      const auto Piece = std::min<std::int64_t>(N - Done, static_cast<std::int64_t>(sizeof FPattern - Offset));
      std::memcpy(Out + Done, FPattern + Offset, static_cast<std::size_t>(Piece));
      Done += Piece;
    }
    FPosition += N;
    return N;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t Offset, pelicore::SeekOrigin Origin) override {
    FPosition = Origin == pelicore::SeekOrigin::Beginning ? Offset
                : Origin == pelicore::SeekOrigin::Current ? FPosition + Offset
                                                          : FSize + Offset;
    return FPosition;
  }
  std::int64_t Size() override { return FSize; }
  void SetSize(std::int64_t) override {}

 private:
  std::int64_t FSize;
  std::int64_t FPosition = 0;
  char FPattern[Chunk + 13];
};

// Counts what is written; its size is that count.
class CountingStream : public pelicore::TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t Count) override {
    FSize += Count;
    return Count;
  }
  std::int64_t Seek(std::int64_t, pelicore::SeekOrigin) override { return FSize; }
  std::int64_t Size() override { return FSize; }
  void SetSize(std::int64_t) override {}

 private:
  std::int64_t FSize = 0;
};

void SendAll(int S, std::int64_t Bytes) {
  static char Data[Chunk];
  for (std::int64_t Left = Bytes; Left > 0;) {
    const ssize_t N = ::send(S, Data, static_cast<std::size_t>(std::min<std::int64_t>(Left, Chunk)), MSG_NOSIGNAL);
    if (N <= 0) throw std::runtime_error("send failed");
    Left -= N;
  }
}

// Until Bytes have arrived or the sender closes.
std::int64_t RecvAll(int S, std::int64_t Bytes) {
  static char Data[Chunk];
  std::int64_t Total = 0;
  for (ssize_t N; Total < Bytes && (N = ::recv(S, Data, sizeof Data, 0)) > 0;) Total += N;
  return Total;
}

double Seconds(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// Each side's time for Bytes, and the bytes that arrived (checked by main).
struct Round {
  double Seconds;
  std::int64_t Arrived;
};

Round PlainPair(std::int64_t Bytes) {
  const test::LoopbackListener L(4);
  std::int64_t Got = 0;
  std::thread Reader([&] {
    const test::SocketHandle C = L.Accept(std::chrono::seconds(60));
    if (C.Valid()) Got = RecvAll(C.Get(), Bytes);
  });
  const test::SocketHandle S = test::ConnectToLoopback(L.Port());
  if (!S.Valid()) throw std::runtime_error("connect failed");
  const auto Start = Clock::now();
  SendAll(S.Get(), Bytes);
  ::shutdown(S.Get(), SHUT_WR);
  Reader.join();
  return {Seconds(Start), Got};
}

pelicore::ComponentPtr<pelicore::TZedadedar> Component(std::uint16_t Port) {
  auto C = pelicore::MakeComponent<pelicore::TZedadedar>(nullptr);
  C->Host = "127.0.0.1";
  C->Port = Port;
  C->Connect();
  return C;
}

Round ComponentSends(std::int64_t Bytes) {
  const test::LoopbackListener L(4);
  std::int64_t Got = 0;
  std::thread Reader([&] {
    const test::SocketHandle C = L.Accept(std::chrono::seconds(60));
    if (C.Valid()) Got = RecvAll(C.Get(), Bytes);
  });
  auto C = Component(L.Port());
  PatternStream Stream(Bytes);
  const auto Start = Clock::now();
  C->SendStream(Stream);
  // The component's first socket resets its connection when closed, which
  // would drop bytes still on the way: close only once they have arrived.
  Reader.join();
  const double T = Seconds(Start);
  C->Disconnect();
  return {T, Got};
}

Round ComponentCaptures(std::int64_t Bytes) {
  const test::LoopbackListener L(4);
  std::thread Writer([&] {
    const test::SocketHandle C = L.Accept(std::chrono::seconds(60));
    if (C.Valid()) SendAll(C.Get(), Bytes);
  });
  auto C = Component(L.Port());
  CountingStream Stream;
  const auto Start = Clock::now();
  C->CaptureStream(Stream, static_cast<std::int32_t>(std::min<std::int64_t>(Bytes, INT32_MAX)));
  const double T = Seconds(Start);
  Writer.join();
  return {T, Stream.Size()};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const std::int64_t MiB = argc > 1 ? std::atoll(argv[1]) : 1024;
  const int Rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::int64_t Bytes = MiB << 20;
  // The sides take turns, so a change in the machine's load falls on all
  // three alike.
  pelicore::bench::Samples Plain, Sends, Captures;
  pelicore::bench::Checks Check;
  const auto Take = [&](pelicore::bench::Samples& Side, const Round& R, const char* What) {
    Side.Add(R.Seconds);
    Check.Expect(R.Arrived == Bytes, std::string(What) + ": every byte arrived");
  };
  for (int R = 0; R < Rounds; ++R) {
    Take(Plain, PlainPair(Bytes), "plain pair");
    Take(Sends, ComponentSends(Bytes), "SendStream");
    Take(Captures, ComponentCaptures(Bytes), "CaptureStream");
  }
  const auto Mb = static_cast<double>(MiB);
  std::printf("%lld MiB over loopback, median (slowest-fastest) of %d rounds\n", static_cast<long long>(MiB), Rounds);
  std::printf("  plain send/recv pair  %s\n", pelicore::bench::RateText(Mb, Plain, "MiB/s").c_str());
  std::printf("  SendStream            %s, %s of the plain pair\n",
              pelicore::bench::RateText(Mb, Sends, "MiB/s").c_str(), pelicore::bench::RatioText(Plain, Sends).c_str());
  std::printf("  CaptureStream         %s, %s of the plain pair\n",
              pelicore::bench::RateText(Mb, Captures, "MiB/s").c_str(),
              pelicore::bench::RatioText(Plain, Captures).c_str());
  std::printf("%s\n", Check.Summary().c_str());
  return Check.ExitCode();
}
