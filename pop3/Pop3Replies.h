#pragma once
// How the POP3 component judges reply lines and keeps its busy flag; shared
// by the files of the component, not part of its interface.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Strings.h"
#include "socket/Psock.h"

namespace pelicore::pop3 {

inline constexpr const char* kAuthenticationFailed = "Authentication failed";

inline std::string FirstWord(const std::string& Reply) { return NthWord(Reply, ' ', 1); }

// A line without its line end: CR LF, or a bare LF from a careless server.
inline std::string WithoutLineEnd(std::string Line) {
  if (Line.ends_with("\r\n")) {
    Line.resize(Line.size() - 2);
  } else if (Line.ends_with('\n')) {
    Line.pop_back();
  }
  return Line;
}

// The reply rules, one row a command: what follows a positive reply, and
// how the first line is judged. The rules are those the component has
// always kept, some stricter and some looser than RFC 1939, since callers
// and servers rely on them.
enum class Judged {
  PlusOkInFirstWord,  // IsPositive, below
  // The first word is exactly "+OK": a unique id follows it on the line.
  FirstWordIsPlusOk,
  // Anything but a first word "-ERR", line end left out: a deletion counts
  // unless refused, and a bare "-ERR" line is a refusal like any other.
  NotRefused,
  // Not judged: the reply is read for the number it carries, which fails
  // by itself when it is no number.
  ForItsNumber,
};

struct ReplyRule {
  std::string_view Verb;
  bool WithArgument;  // "LIST" and "LIST n" answer differently
  bool MultiLine;     // a positive reply is followed by lines up to "."
  Judged Judge;
};

// AUTH is not here: its exchange of "+ " challenges has rules of its own
// (Pop3Login.cpp). The greeting is judged as PlusOkInFirstWord.
// clang-format off
inline constexpr ReplyRule kReplyRules[] = {
    // verb   argument  multi-line  judged
    {"USER",  true,     false,      Judged::PlusOkInFirstWord},
    {"PASS",  true,     false,      Judged::PlusOkInFirstWord},
    {"APOP",  true,     false,      Judged::PlusOkInFirstWord},
    {"CAPA",  false,    true,       Judged::PlusOkInFirstWord},
    {"STLS",  false,    false,      Judged::PlusOkInFirstWord},
    {"STAT",  false,    false,      Judged::PlusOkInFirstWord},
    {"LIST",  false,    true,       Judged::PlusOkInFirstWord},
    {"LIST",  true,     false,      Judged::ForItsNumber},
    {"TOP",   true,     true,       Judged::PlusOkInFirstWord},
    {"UIDL",  true,     false,      Judged::FirstWordIsPlusOk},
    {"RETR",  true,     true,       Judged::PlusOkInFirstWord},
    {"DELE",  true,     false,      Judged::NotRefused},
    {"RSET",  false,    false,      Judged::PlusOkInFirstWord},
    {"QUIT",  false,    false,      Judged::PlusOkInFirstWord},
};
// clang-format on

// The line that ends a multi-line reply, without its line end.
inline constexpr std::string_view kEndLine = ".";

// The rule of a command: its verb, and whether an argument follows ("LIST"
// and "LIST n" answer differently). Taken at compile time only, so that a
// command without a row fails to compile.
consteval const ReplyRule& RuleOf(std::string_view Verb, bool WithArgument = true) {
  for (const ReplyRule& Rule : kReplyRules)
    if (Rule.Verb == Verb && Rule.WithArgument == WithArgument) return Rule;
  throw "no reply rule for this command";
}

// The judgement of most commands and of the greeting: "+OK" anywhere in the
// first word, so "+OK" alone on its line (whose first word keeps the line
// end) still counts.
inline bool IsPositive(const std::string& Reply) { return Pos("+OK", FirstWord(Reply)) > 0; }

// Whether Reply, a first reply line as read (line end included), accepts
// the command whose rule is Rule.
inline bool Accepts(const ReplyRule& Rule, const std::string& Reply) {
  switch (Rule.Judge) {
    case Judged::PlusOkInFirstWord: return IsPositive(Reply);
    case Judged::FirstWordIsPlusOk: return FirstWord(Reply) == "+OK";
    case Judged::NotRefused: return WithoutLineEnd(FirstWord(Reply)) != "-ERR";
    case Judged::ForItsNumber: return true;
  }
  return false;
}

// A line of a multi-line reply, as read with its line end, that ends the
// reply: "." and a line end, CR LF or, from a careless server, a bare LF as
// every other line may have. Asked of every line of a message: no copy.
inline bool IsEndLine(std::string_view Line) {
  if (!Line.starts_with(kEndLine)) return false;
  Line.remove_prefix(kEndLine.size());
  return Line == "\r\n" || Line == "\n";
}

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
