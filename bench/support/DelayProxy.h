#pragma once
// A loopback TCP proxy that delivers every byte D milliseconds after it
// arrived, in each direction, in order: a distant server for benchmarks that
// run on one machine. It listens on 127.0.0.1 (a port of the system's
// choice), and for each client connects to 127.0.0.1:Target; each direction
// is a thread that reads what comes, stamps it, and passes it on once its
// time has come. A close is passed on the same way, late. Every wait is a
// poll of at most 10 ms, so the destructor stops everything promptly.
// Header only; POSIX and the standard library only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelicore::bench {

class DelayProxy {
 public:
  using Clock = std::chrono::steady_clock;

  DelayProxy(int Target, std::chrono::milliseconds Delay) : FTarget(Target), FDelay(Delay) {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A = Loopback(0);
    socklen_t Length = sizeof A;
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
        ::listen(FListener, 16) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&A), &Length) != 0)
      throw std::runtime_error("delay proxy: cannot listen");
    FPort = ntohs(A.sin_port);
    FAcceptor = std::thread([this] { AcceptLoop(); });
  }
  ~DelayProxy() {
    FStop = true;
    FAcceptor.join();
    for (std::thread& T : FPumps) T.join();
    ::close(FListener);
  }
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  int Port() const { return FPort; }

 private:
  static sockaddr_in Loopback(int Port) {
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(static_cast<std::uint16_t>(Port));
    return A;
  }

  void AcceptLoop() {
    while (!FStop) {
      pollfd P{FListener, POLLIN, 0};
      if (::poll(&P, 1, 10) <= 0) continue;
      const int Client = ::accept(FListener, nullptr, nullptr);
      if (Client < 0) continue;
      const int Server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in A = Loopback(FTarget);
      if (Server < 0 || ::connect(Server, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
        ::close(Client);
        if (Server >= 0) ::close(Server);
        continue;
      }
      const int One = 1;
      ::setsockopt(Client, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
      ::setsockopt(Server, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
      // Both directions share the two sockets; the last pump to end closes them.
      auto Pair = std::make_shared<SocketPair>(Client, Server);
      FPumps.emplace_back([this, Pair] { Pump(Pair->A, Pair->B); });
      FPumps.emplace_back([this, Pair] { Pump(Pair->B, Pair->A); });
    }
  }

  struct SocketPair {
    SocketPair(int First, int Second) : A(First), B(Second) {}
    ~SocketPair() {
      ::close(A);
      ::close(B);
    }
    int A, B;
  };
  struct Chunk {
    Clock::time_point Due;
    std::string Bytes;  // empty: the sender's close
  };

  // From one socket to the other, each chunk D late.
  void Pump(int From, int To) {
    std::deque<Chunk> Queue;
    bool Ended = false;
    while (!FStop) {
      const auto Now = Clock::now();
      while (!Queue.empty() && Queue.front().Due <= Now) {
        if (Queue.front().Bytes.empty()) {
          ::shutdown(To, SHUT_WR);
          return;
        }
        const std::string& B = Queue.front().Bytes;
        for (std::size_t Sent = 0; Sent < B.size();) {
          const ssize_t N = ::send(To, B.data() + Sent, B.size() - Sent, MSG_NOSIGNAL);
          if (N <= 0) return;
          Sent += static_cast<std::size_t>(N);
        }
        Queue.pop_front();
      }
      int Wait = 10;
      if (!Queue.empty()) {
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Queue.front().Due - Clock::now()).count();
        Wait = static_cast<int>(std::clamp<long long>(Left, 0, 10));
      }
      if (Ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Wait));
        continue;
      }
      pollfd P{From, POLLIN, 0};
      if (::poll(&P, 1, Wait) <= 0) continue;
      char Buffer[65536];
      const ssize_t N = ::recv(From, Buffer, sizeof Buffer, 0);
      if (N <= 0) {
        Ended = true;
        Queue.push_back({Clock::now() + FDelay, std::string()});
      } else {
        Queue.push_back({Clock::now() + FDelay, std::string(Buffer, static_cast<std::size_t>(N))});
      }
    }
  }

  int FTarget;
  std::chrono::milliseconds FDelay;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAcceptor;
  std::vector<std::thread> FPumps;  // touched by the acceptor only, joined after it
};

}  // namespace pelicore::bench
