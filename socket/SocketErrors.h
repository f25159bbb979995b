#pragma once
// The socket component's failures (ESockError and its kinds), the levels of
// its status texts, and the table of socket error numbers and texts.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Exceptions.h"

namespace pelicore {

// Levels of the status texts: a text is reported when its level is at most
// ReportLevel, so 0 reports nothing and Trace or more reports everything.
namespace StatusLevel {
constexpr std::uint8_t Replies = 1;  // server replies and results
constexpr std::uint8_t Traffic = 4;  // sending, closing and accepting
constexpr std::uint8_t Trace = 8;    // the name of every socket operation
}  // namespace StatusLevel

class ESockError : public Exception {
 public:
  using Exception::Exception;
};

// A transfer ended by a cancel or the time-out; TimedOut tells which.
class EAbortError : public ESockError {
 public:
  using ESockError::ESockError;
};

// The connection could not be made secure (UseTls, StartTls), or its TLS
// stream was cut without close_notify (net::TlsErrors::Truncated): Reason is
// one of net::TlsErrors, the message names it in English.
class ETlsError : public ESockError {
 public:
  ETlsError(int Reason, std::string Message) : ESockError(std::move(Message)), FReason(Reason) {}
  int Reason() const { return FReason; }

 private:
  int FReason;
};

struct TWinsockMessageEntry {
  std::int32_t Code;
  const char* Text;
};

// The socket error numbers and their texts; the last row (code 0) is never
// returned by SocketErrorStr.
extern const std::array<TWinsockMessageEntry, 51> WinsockMessage;

// Number of components that have started the socket layer and not yet shut
// it down. Components are made and freed on several threads by the listening
// server, so it is atomic.
extern std::atomic<std::int32_t> WinsockRefCount;

}  // namespace pelicore
