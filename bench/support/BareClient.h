#pragma once
// The floor the POP3 benchmarks compare against: a client on a blocking POSIX
// socket to 127.0.0.1 that sends commands and finds reply lines with memchr
// in a buffer of its own, with no event loop, no parsing and nothing stored.
// Throws std::runtime_error when the connection fails or closes. Header only;
// POSIX and the standard library only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelicore::bench {

class BareClient {
 public:
  // Connected, with the greeting read.
  explicit BareClient(int Port) {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(static_cast<std::uint16_t>(Port));
    if (FSocket < 0 || ::connect(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0)
      throw std::runtime_error("bare client: cannot connect");
    Line();
  }
  ~BareClient() { ::close(FSocket); }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  void LogIn(const std::string& User, const std::string& Password) {
    Send("USER " + User);
    Line();
    Send("PASS " + Password);
    if (!Line().starts_with("+OK")) throw std::runtime_error("bare client: login refused");
  }
  // QUIT, and its reply read.
  void Quit() {
    Send("QUIT");
    Line();
  }

  void Send(const std::string& Command) {
    const std::string L = Command + "\r\n";
    if (::send(FSocket, L.data(), L.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(L.size()))
      throw std::runtime_error("bare client: send failed");
  }
  // The next line with its line end, as a view into the buffer that is valid
  // until the next call.
  std::string_view Line() {
    for (;;) {
      if (const void* End = std::memchr(FBuffer.data() + FStart, '\n', FBuffer.size() - FStart)) {
        const auto Length = static_cast<std::size_t>(static_cast<const char*>(End) - (FBuffer.data() + FStart)) + 1;
        const std::string_view L(FBuffer.data() + FStart, Length);
        FStart += Length;
        return L;
      }
      FBuffer.erase(0, FStart);
      FStart = 0;
      char Chunk[262144];
      const ssize_t N = ::recv(FSocket, Chunk, sizeof Chunk, 0);
      if (N <= 0) throw std::runtime_error("bare client: connection closed");
      FBuffer.append(Chunk, static_cast<std::size_t>(N));
    }
  }
  // The lines of a multi-line reply up to its end; whether one of them is
  // Wanted, and how many there were.
  bool ReadToDot(std::string_view Wanted = {}) {
    bool Found = false;
    for (std::string_view L; (L = Line()) != ".\r\n";) Found = Found || L == Wanted;
    return Found;
  }
  int CountToDot() {
    int Count = 0;
    while (Line() != ".\r\n") ++Count;
    return Count;
  }
  // RETR n, every line read up to the end; the bytes of the reply.
  std::size_t Retrieve(int N) {
    Send("RETR " + std::to_string(N));
    std::size_t Bytes = Line().size();
    for (;;) {
      const std::string_view L = Line();
      Bytes += L.size();
      if (L == ".\r\n") return Bytes;
    }
  }

 private:
  int FSocket;
  std::string FBuffer;
  std::size_t FStart = 0;
};

}  // namespace pelicore::bench
