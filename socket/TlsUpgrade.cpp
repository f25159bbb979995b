// Upgrading an open connection to TLS (STARTTLS, STLS): the handshake runs
// over the connected socket as it does after a TLS connect, and the wait for
// it blocks in the event loop.

#include "platform/Application.h"
#include "socket/Psock.h"
#include "socket/TimeOutScope.h"

namespace pelicore {

void TZedadedar::StartTls() {
  StatusMessage(StatusLevel::Trace, "Starting TLS");
  if (!Connected) throw Exception("Not Connected");
  FTlsPeerFingerprint.clear();
  FTlsFailureReason = 0;
  Canceled = false;

  // Bytes already taken from the socket came in plain text after the
  // server agreed, where only the handshake may follow: an attacker's
  // reply, ahead of the encrypted session (response injection).
  net::TTlsFailure Failure;
  if (InputPending() != 0) {
    Failure = {net::TlsErrors::DataBeforeHandshake, "the server sent data before the TLS handshake"};
  } else if (net::StartTls(SocketHandle, TlsOptions()) != 0) {
    Failure = net::TlsFailureOf(SocketHandle);
    if (Failure.Code == 0) Failure = {net::LastError(), "TLS could not be started"};
  } else {
    FTlsUpgrade = TlsUpgrade::Waiting;
    {
      TimeOutScope Armed(*this);
      // A peer that closes fails the handshake, which ends the wait too.
      while (FTlsUpgrade == TlsUpgrade::Waiting && !TimedOut && !Canceled && Connected)
        Application().WaitForNextEvent();
    }
    const TlsUpgrade Outcome = FTlsUpgrade;
    FTlsUpgrade = TlsUpgrade::None;
    FTlsPeerFingerprint = net::PeerFingerprintOf(SocketHandle);
    if (Outcome == TlsUpgrade::Done && Connected && !TimedOut && !Canceled) {
      FTlsEstablished = true;
      return;
    }
    Failure = net::TlsFailureOf(SocketHandle);
  }

  // Whatever went wrong, the connection goes: it must not carry on in plain
  // text once TLS was agreed.
  const bool WasTimedOut = TimedOut;
  const bool WasCanceled = Canceled;
  // (A time-out's Abort may have closed it already.)
  if (Connected) RequestCloseSocket();
  if (WasTimedOut) throw ESockError("Connection Timed out");
  if (WasCanceled) throw ESockError("Connection Canceled");
  if (Failure.Code == 0) Failure = {net::TlsErrors::HandshakeFailed, "the connection was closed during the handshake"};
  FTlsFailureReason = Failure.Code;
  throw ETlsError(Failure.Code, "TLS failed: " + Failure.Detail);
}

}  // namespace pelicore
