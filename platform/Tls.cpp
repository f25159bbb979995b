// Switching a socket to TLS and asking why its handshake failed; the session
// itself is in TlsSession.cpp, its part in the notifications in
// SocketsWatch.cpp.

#include "platform/Tls.h"

#include <cctype>

#include "platform/SocketsInternal.h"
#include "platform/TlsSession.h"

namespace pelicore::net {

using namespace detail;

int UseTls(TSocket Socket, const TTlsOptions& Options) {
  std::lock_guard<std::mutex> G(Tab().Lock);
  const auto S = Lookup(Socket);
  // Only a registered socket hears of its connect, where the handshake starts.
  if (!S || !S->Notifier || S->State != Phase::Idle) return Fail(SocketErrors::InvalidArgument);
  S->TlsFailure = {};
  S->TlsWantsWrite = false;
  S->Tls = MakeTlsSession(S->Fd, Options, S->TlsFailure);
  return S->Tls ? 0 : Fail(TlsErrors::SetupFailed);
}

int StartTls(TSocket Socket, const TTlsOptions& Options) {
  std::lock_guard<std::mutex> G(Tab().Lock);
  const auto S = Lookup(Socket);
  if (!S || !S->Notifier || S->State != Phase::Connected || S->Tls) return Fail(SocketErrors::InvalidArgument);
  S->TlsFailure = {};
  if (PendingBytes(S->Fd) > 0) {
    S->TlsFailure = {TlsErrors::DataBeforeHandshake, "the server sent data before the TLS handshake"};
    return Fail(TlsErrors::DataBeforeHandshake);
  }
  S->Tls = MakeTlsSession(S->Fd, Options, S->TlsFailure);
  if (!S->Tls) return Fail(TlsErrors::SetupFailed);
  // The client speaks first: the watch, level-triggered now, reports the
  // room to send the hello at once, and the handshake goes on from there as
  // after a TCP connect.
  S->State = Phase::Handshaking;
  S->TlsWantsWrite = true;
  S->WriteArmed = false;
  UpdateMask(*S);
  return 0;
}

std::string CanonicalFingerprint(const std::string& Text) {
  std::string Hex;
  for (const char C : Text) {
    const auto U = static_cast<unsigned char>(C);
    if (std::isxdigit(U)) {
      Hex += static_cast<char>(std::toupper(U));
    } else if (C != ':' && C != ' ') {
      return {};
    }
  }
  if (Hex.size() != 64) return {};
  std::string Result;
  for (std::size_t I = 0; I < Hex.size(); I += 2) {
    if (I > 0) Result += ':';
    Result += Hex.substr(I, 2);
  }
  return Result;
}

std::string PeerFingerprintOf(TSocket Socket) {
  const auto Session = TlsOf(Socket);
  return Session ? PeerFingerprint(*Session) : std::string();
}

TTlsFailure TlsFailureOf(TSocket Socket) {
  std::lock_guard<std::mutex> G(Tab().Lock);
  const auto S = Lookup(Socket);
  return S ? S->TlsFailure : TTlsFailure{};
}

bool HasTls(TSocket Socket) { return TlsOf(Socket) != nullptr; }

}  // namespace pelicore::net
