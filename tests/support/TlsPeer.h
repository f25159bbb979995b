#pragma once
// A loopback server for TLS tests that serves one connection (or a few, one
// after the other) on a thread of its own: a TLS server with a given
// certificate and protocol versions, a plain-text server, or one that closes
// during the handshake; a plain
// dialogue of the case's own may come first (STLS). It records what the
// client sent after the handshake, so a test can tell that a refused
// connection carried nothing, and how the client ended the session. The
// socket has a receive time-out of 10 s as a hang guard.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/Loopback.h"

struct ssl_st;  // the library's session, SSL

namespace pelicore::test {

struct TlsPeerOptions {
  enum class Kind { Tls, PlainText, CloseInHandshake };
  Kind Mode = Kind::Tls;
  std::string CertFile = {};
  std::string KeyFile = {};
  int MinVersion = 0;  // TLS1_VERSION and the like; 0: the library's choice
  int MaxVersion = 0;
  std::string Greeting = "+OK ready\r\n";  // sent once the session is up
  // Runs on the peer's thread after the greeting, before the peer reads
  // what the client sends: a case's own steps on the session.
  std::function<void(ssl_st* Session)> AfterGreeting = {};
  // Tls mode: runs first, on the plain connection (a plain dialogue such as
  // STLS). The handshake follows when it returns true; else the peer
  // records what the client still sends in plain text, until it closes.
  std::function<bool(int Fd)> BeforeHandshake = {};
  // Connections served one after the other, each the same way; what is
  // recorded adds up over them.
  int Connections = 1;
};

// Plain-text steps for BeforeHandshake: the next line with its LF (empty
// when the client closed first), and a send of the whole text.
std::string RecvLine(int Fd);
void SendText(int Fd, const std::string& Text);
// The same over the session, for AfterGreeting.
std::string RecvLine(ssl_st* Session);
void SendText(ssl_st* Session, const std::string& Text);

class TlsPeer {
 public:
  explicit TlsPeer(TlsPeerOptions Options);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  std::uint16_t Port() const { return FListener.Port(); }
  // Waits until the connections have ended (the client closed them).
  void Join();
  // After Join: whether the TLS handshake completed, and the bytes the client
  // sent after it (in plain-text mode: everything it sent); after a failed
  // handshake, what the client still sent (its alert, say).
  bool HandshakeDone() const { return FHandshakeDone; }
  const std::string& Received() const { return FReceived; }
  const std::string& AfterFailedHandshake() const { return FAfterFailedHandshake; }
  // After Join, with the handshake done: whether the client's (last) end
  // came with close_notify, and whether the connection was reset.
  bool ClientSentCloseNotify() const { return FClientSentCloseNotify; }
  bool ClientReset() const { return FClientReset; }

 private:
  void Serve();
  // One connection; false when none came.
  bool ServeOne();

  TlsPeerOptions FOptions;
  LoopbackListener FListener;
  std::thread FThread;
  bool FHandshakeDone = false;
  std::string FReceived;
  std::string FAfterFailedHandshake;
  bool FClientSentCloseNotify = false;
  bool FClientReset = false;
};

}  // namespace pelicore::test
