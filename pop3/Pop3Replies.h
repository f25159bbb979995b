#pragma once
// How the POP3 component judges reply lines and keeps its busy flag; shared
// by the files of the component, not part of its interface.

#include <cstdint>
#include <string>

#include "platform/Strings.h"
#include "socket/Psock.h"

namespace pelicore::pop3 {

inline constexpr const char* kAuthenticationFailed = "Authentication failed";

inline std::string FirstWord(const std::string& Reply) { return NthWord(Reply, ' ', 1); }

// Positive replies are found by position, so "+OK" alone on its line (whose
// first word keeps the line end) still counts.
inline bool IsPositive(const std::string& Reply) { return Pos("+OK", FirstWord(Reply)) > 0; }

// A line without its line end: CR LF, or a bare LF from a careless server.
inline std::string WithoutLineEnd(const std::string& Line) {
  if (Line.ends_with("\r\n")) return Line.substr(0, Line.size() - 2);
  if (Line.ends_with('\n')) return Line.substr(0, Line.size() - 1);
  return Line;
}

// A DELE refusal. The line end is left out of the comparison: a bare "-ERR"
// line is a refusal like any other, and must not pass for a deletion.
inline bool IsDeleRefusal(const std::string& Reply) { return WithoutLineEnd(FirstWord(Reply)) == "-ERR"; }

// Sets TimeOut for one wait and puts the old value back on every way out:
// a wait that must end in time whatever the caller's TimeOut says (0, no
// limit, included).
class BoundedTimeOut {
 public:
  BoundedTimeOut(std::int32_t& TimeOut, std::int32_t Bound) : FTimeOut(TimeOut), FSaved(TimeOut) {
    if (FTimeOut == 0 || FTimeOut > Bound) FTimeOut = Bound;
  }
  ~BoundedTimeOut() { FTimeOut = FSaved; }
  BoundedTimeOut(const BoundedTimeOut&) = delete;
  BoundedTimeOut& operator=(const BoundedTimeOut&) = delete;

 private:
  std::int32_t& FTimeOut;
  std::int32_t FSaved;
};

// Sets a flag for a scope and clears it on every way out: the busy flag of
// a mailbox operation, the capability wait's own time-out.
class FlagScope {
 public:
  explicit FlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~FlagScope() { FFlag = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace pelicore::pop3
