/*
 * Runs a loopback test server on its own thread. The constructor starts Serve, which accepts up to
 * Connections clients one after another through ServeOne and stops early when an accept fails.
 * Each connection is served in one of four ways: a plain greeting followed by reading until the
 * client closes; a BeforeHandshake dialogue; an early close after part of the hello; or an OpenSSL
 * handshake with greeting, AfterGreeting and reading until the client ends. Results add up in
 * members that the thread writes without a lock, so they are read after Join. Recv and Retrying
 * repeat calls that a signal interrupted.
 */
#include "tests/support/TlsPeer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace pelicore::test {

namespace {

// The peer's socket blocks, and a signal for the process (the end of a child,
// when the test runs the openssl command meanwhile) may interrupt a call on
// this thread: that is no end of the connection.
ssize_t Recv(int Fd, void* Data, std::size_t Length) {
  for (;;) {
    const ssize_t N = ::recv(Fd, Data, Length, 0);
    if (N >= 0 || errno != EINTR) return N;
  }
}

// Repeats a TLS step only when it failed because a signal interrupted the socket call. errno is
// zeroed before each try so that a stale EINTR is not taken for a fresh one, and the error queue
// is cleared before retrying. A positive result, or any other failure, is returned as it is.
template <class Call>
int Retrying(SSL* Ssl, Call&& Step) {
  for (;;) {
    errno = 0;
    const int Result = Step();
    if (Result > 0) return Result;
    const int Kind = SSL_get_error(Ssl, Result);
    const bool Interrupted = errno == EINTR;
    if (!Interrupted || (Kind != SSL_ERROR_WANT_READ && Kind != SSL_ERROR_WANT_WRITE && Kind != SSL_ERROR_SYSCALL))
      return Result;
    ERR_clear_error();
  }
}

// Ends on the client's close (0) or on an error or the receive time-out (-1), returning the bytes
// gathered so far in either case.
std::string ReadToEnd(int Fd) {
  std::string All;
  char Chunk[4096];
  for (;;) {
    const ssize_t N = Recv(Fd, Chunk, sizeof Chunk);
    if (N <= 0) return All;
    All.append(Chunk, static_cast<std::size_t>(N));
  }
}

}  // namespace

// One byte per call, so nothing after the LF is consumed: after a plain dialogue such as STLS, the
// following bytes belong to the client's TLS hello.
std::string RecvLine(int Fd) {
  std::string Line;
  char C = 0;
  while (!Line.ends_with('\n') && Recv(Fd, &C, 1) == 1) Line += C;
  return Line;
}

void SendText(int Fd, const std::string& Text) { (void)::send(Fd, Text.data(), Text.size(), MSG_NOSIGNAL); }

// One byte per SSL_read, so bytes after the LF stay in the session for the next call. A failed
// read ends the loop with the partial line.
std::string RecvLine(ssl_st* Session) {
  std::string Line;
  char C = 0;
  while (!Line.ends_with('\n') && Retrying(Session, [&] { return SSL_read(Session, &C, 1); }) == 1) Line += C;
  return Line;
}

void SendText(ssl_st* Session, const std::string& Text) {
  if (Text.empty()) return;
  (void)Retrying(Session, [&] { return SSL_write(Session, Text.data(), static_cast<int>(Text.size())); });
}

// The thread starts in the body, after every member (the listener included) is built, so Serve
// never sees one half made.
TlsPeer::TlsPeer(TlsPeerOptions Options) : FOptions(std::move(Options)) {
  FThread = std::thread([this] { Serve(); });
}

TlsPeer::~TlsPeer() { Join(); }

void TlsPeer::Join() {
  if (FThread.joinable()) FThread.join();
}

void TlsPeer::Serve() {
  for (int I = 0; I < FOptions.Connections; ++I) {
    if (!ServeOne()) return;
  }
}

bool TlsPeer::ServeOne() {
  SocketHandle Client = FListener.Accept();
  if (!Client.Valid()) return false;
  const int Fd = Client.Get();
  timeval Guard{10, 0};
  ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Guard, sizeof Guard);
  ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Guard, sizeof Guard);

  if (FOptions.Mode == TlsPeerOptions::Kind::PlainText) {
    ::send(Fd, FOptions.Greeting.data(), FOptions.Greeting.size(), MSG_NOSIGNAL);
    FReceived += ReadToEnd(Fd);
    return true;
  }
  if (FOptions.BeforeHandshake && !FOptions.BeforeHandshake(Fd)) {
    FReceived += ReadToEnd(Fd);
    return true;
  }
  if (FOptions.Mode == TlsPeerOptions::Kind::CloseInHandshake) {
    char Hello[512];
    (void)Recv(Fd, Hello, sizeof Hello);  // part of the client's hello at least
    return true;
  }

  SSL_CTX* Context = SSL_CTX_new(TLS_server_method());
  // The peer plays servers that a careful client must refuse: weak keys and
  // old protocol versions included.
  SSL_CTX_set_security_level(Context, 0);
  SSL_CTX_set_cipher_list(Context, "DEFAULT:@SECLEVEL=0");
  if (FOptions.MinVersion) SSL_CTX_set_min_proto_version(Context, FOptions.MinVersion);
  if (FOptions.MaxVersion) SSL_CTX_set_max_proto_version(Context, FOptions.MaxVersion);
  SSL_CTX_use_certificate_chain_file(Context, FOptions.CertFile.c_str());
  SSL_CTX_use_PrivateKey_file(Context, FOptions.KeyFile.c_str(), SSL_FILETYPE_PEM);
  SSL* Ssl = SSL_new(Context);
  SSL_set_fd(Ssl, Fd);
  // SSL_accept returns 1 only for a completed handshake; any other final result leads to the else
  // branch.
  if (Retrying(Ssl, [&] { return SSL_accept(Ssl); }) == 1) {
    FHandshakeDone = true;
    SendText(Ssl, FOptions.Greeting);
    if (FOptions.AfterGreeting) FOptions.AfterGreeting(Ssl);
    char Chunk[4096];
    for (;;) {
      errno = 0;
      const int N = Retrying(Ssl, [&] { return SSL_read(Ssl, Chunk, sizeof Chunk); });
      if (N > 0) {
        FReceived.append(Chunk, static_cast<std::size_t>(N));
        continue;
      }
      // A clean close_notify gives SSL_ERROR_ZERO_RETURN. Only a failed socket call with
      // ECONNRESET counts as a reset.
      FClientReset = SSL_get_error(Ssl, N) == SSL_ERROR_SYSCALL && errno == ECONNRESET;
      break;
    }
    // The flag is set only when close_notify arrived. A client that just closes TCP leaves it
    // false.
    FClientSentCloseNotify = (SSL_get_shutdown(Ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
  } else {
    // The bytes here are raw, such as the client's alert record, because no session carries them.
    FAfterFailedHandshake += ReadToEnd(Fd);  // until the client has closed
  }
  SSL_free(Ssl);
  SSL_CTX_free(Context);
  // Errors left from this connection are cleared so that they cannot affect SSL_get_error on the
  // next connection served by this thread.
  ERR_clear_error();
  return true;
}

}  // namespace pelicore::test
