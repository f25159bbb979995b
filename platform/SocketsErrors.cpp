// The calling thread's last socket error and the mapping of POSIX errors
// onto the socket error numbering.

#include <cerrno>

#include "platform/SocketsInternal.h"

namespace pelicore::net {
namespace {
// Thread-local, so a failure on one thread never overwrites the error another thread is about to
// read with LastError().
thread_local int TheLastError = 0;
}  // namespace

namespace detail {

// Records the code and returns SocketError, so callers can write `return Fail(Code)` and report
// the failure in one step.
int Fail(int Code) {
  TheLastError = Code;
  return SocketError;
}

// Reads errno when it is called, so it must come straight after the failing call; anything run in
// between may change errno.
int FailErrno() { return Fail(MapErrno(errno)); }

}  // namespace detail

int MapErrno(int E) {
  namespace X = SocketErrors;
  switch (E) {
    case 0: return 0;
    case EINTR: return X::Interrupted;
    // A descriptor that is closed or was never opened is reported as NotASocket, not as BadHandle.
    case EBADF: return X::NotASocket;
    case ENOTSOCK: return X::NotASocket;
    case EACCES:
    case EPERM: return X::AccessDenied;
    case EFAULT: return X::BadAddress;
    case EINVAL: return X::InvalidArgument;
    case EMFILE:
    case ENFILE: return X::TooManyOpenFiles;
    case EAGAIN:
    // A connect still in progress reports the same WouldBlock as a full buffer, so callers treat
    // both as "try later".
    case EINPROGRESS: return X::WouldBlock;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return X::WouldBlock;
#endif
    case EALREADY: return X::AlreadyInProgress;
    case EDESTADDRREQ: return X::DestinationRequired;
    case EMSGSIZE: return X::MessageTooLong;
    case EPROTOTYPE: return X::WrongProtocolType;
    case ENOPROTOOPT: return X::BadProtocolOption;
    case EPROTONOSUPPORT: return X::ProtocolNotSupported;
    case ESOCKTNOSUPPORT: return X::SocketTypeNotSupported;
    case EOPNOTSUPP: return X::OperationNotSupported;
    case EPFNOSUPPORT: return X::ProtocolFamilyNotSupported;
    case EAFNOSUPPORT: return X::AddressFamilyNotSupported;
    case EADDRINUSE: return X::AddressInUse;
    case EADDRNOTAVAIL: return X::AddressNotAvailable;
    case ENETDOWN: return X::NetworkDown;
    case ENETUNREACH: return X::NetworkUnreachable;
    case ENETRESET: return X::NetworkReset;
    case ECONNABORTED: return X::ConnectionAborted;
    case ECONNRESET:
    // A send to a peer that has closed (EPIPE) reads as a reset.
    case EPIPE: return X::ConnectionReset;
    case ENOBUFS:
    case ENOMEM: return X::NoBufferSpace;
    case EISCONN: return X::AlreadyConnected;
    case ENOTCONN: return X::NotConnected;
    case ESHUTDOWN: return X::ShutDown;
    case ETOOMANYREFS: return X::TooManyReferences;
    case ETIMEDOUT: return X::TimedOut;
    case ECONNREFUSED: return X::ConnectionRefused;
    case ELOOP: return X::SymlinkLoop;
    case ENAMETOOLONG: return X::NameTooLong;
    case EHOSTDOWN: return X::HostDown;
    case EHOSTUNREACH: return X::HostUnreachable;
    case ENOTEMPTY: return X::DirectoryNotEmpty;
    case EUSERS: return X::TooManyUsers;
    case EDQUOT: return X::QuotaExceeded;
    case ESTALE: return X::StaleHandle;
    case EREMOTE: return X::RemotePathTooDeep;
    // For example, an errno of 5 yields 10105.
    default: return 10100 + E;  // outside the table: shown as an unknown error number
  }
}

int LastError() { return TheLastError; }
void SetLastError(int Code) { TheLastError = Code; }

}  // namespace pelicore::net
